/*
 * Checks a lock that is known by name and has one holder at a time, and how its name becomes a
 * file name in the runtime folder.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/folders.h"
#include "platform/text.h"

TEST(SingleInstance, SecondHolderIsRefusedUntilTheFirstLetsGo)
{
    // The process id keeps simultaneous runs apart.
    const std::string name = "Global\\OvikIM test/" + std::to_string(::getpid());
    EXPECT_FALSE(platform::SingleInstanceLock::isHeld(name));
    // Both objects live in one process, so the lock has to belong to the object and not to the
    // process.
    platform::SingleInstanceLock first(name), second(name);
    ASSERT_TRUE(first.tryLock());
    EXPECT_TRUE(first.held());
    EXPECT_TRUE(first.tryLock());   // holding it already
    EXPECT_FALSE(second.tryLock());
    EXPECT_TRUE(platform::SingleInstanceLock::isHeld(name));
    first.unlock();
    EXPECT_FALSE(platform::SingleInstanceLock::isHeld(name));
    EXPECT_TRUE(second.tryLock());
}

TEST(SingleInstance, LockPathStaysInsideTheRuntimeFolder)
{
    const std::string folder = platform::W2UTF8(platform::GetRuntimeDir());
    for (const std::string name : {"../../etc/x", "Global\\a", "", "..", ".hidden", "ok-Name_1.x"}) {
        std::string path = platform::SingleInstanceLock::lockPath(name);
        ASSERT_EQ(path.rfind(folder, 0), 0u) << name;
        // The folder's text ends with its slash, so what remains must be a bare file name, even
        // for an empty name.
        std::string file = path.substr(folder.size());
        EXPECT_EQ(file.find('/'), std::string::npos) << name;
        EXPECT_NE(file.front(), '.') << name;
        EXPECT_TRUE(file.ends_with(".lock")) << name;
    }
    // A name made of harmless characters is kept as it is.
    EXPECT_EQ(platform::SingleInstanceLock::lockPath("ok-Name_1.x"), folder + "ok-Name_1.x.lock");
}
