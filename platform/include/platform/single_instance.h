// A named single-instance lock: a flock()ed file in the runtime folder,
// named after the program it guards. The lock dies with
// the process, so a crashed program never blocks the next start.
#pragma once

#include <string>

namespace platform {

class SingleInstanceLock {
public:
    // `name` is the name the lock file carries; unsafe characters become "_".
    explicit SingleInstanceLock(std::string name);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // True when this object now holds the lock.
    bool tryLock();
    void unlock();
    bool held() const { return m_fd >= 0; }

    // True when some process holds the lock of that name (without taking it).
    static bool isHeld(const std::string& name);
    static std::string lockPath(const std::string& name);

private:
    std::string m_name;
    int m_fd = -1;
};

} // namespace platform
