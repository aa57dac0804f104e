#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/folders.h"
#include "platform/text.h"

TEST(SingleInstance, SecondHolderIsRefusedUntilTheFirstLetsGo)
{
    const std::string name = "Global\\OvikIM test/" + std::to_string(::getpid());
    EXPECT_FALSE(corvan::SingleInstanceLock::isHeld(name));
    corvan::SingleInstanceLock first(name), second(name);
    ASSERT_TRUE(first.tryLock());
    EXPECT_TRUE(first.held());
    EXPECT_TRUE(first.tryLock());   // holding it already
    EXPECT_FALSE(second.tryLock());
    EXPECT_TRUE(corvan::SingleInstanceLock::isHeld(name));
    first.unlock();
    EXPECT_FALSE(corvan::SingleInstanceLock::isHeld(name));
    EXPECT_TRUE(second.tryLock());
}

TEST(SingleInstance, LockPathStaysInsideTheRuntimeFolder)
{
    const std::string folder = corvan::W2UTF8(corvan::GetRuntimeDir());
    for (const std::string name : {"../../etc/x", "Global\\a", "", "..", ".hidden", "ok-Name_1.x"}) {
        std::string path = corvan::SingleInstanceLock::lockPath(name);
        ASSERT_EQ(path.rfind(folder, 0), 0u) << name;
        std::string file = path.substr(folder.size());
        EXPECT_EQ(file.find('/'), std::string::npos) << name;
        EXPECT_NE(file.front(), '.') << name;
        EXPECT_TRUE(file.ends_with(".lock")) << name;
    }
    EXPECT_EQ(corvan::SingleInstanceLock::lockPath("ok-Name_1.x"), folder + "ok-Name_1.x.lock");
}
