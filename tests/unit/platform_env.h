// Sets an environment variable for one test and puts the old value back afterwards.
#ifndef KOV_TESTS_UNIT_PLATFORM_ENV_H
#define KOV_TESTS_UNIT_PLATFORM_ENV_H

#include <stdlib.h>

#include <string>

class EnvGuard
{
  public:
    explicit EnvGuard(const char *name) : name_(name)
    {
        const char *v = getenv(name);
        had_ = v != nullptr;
        if (had_)
            old_ = v;
    }
    ~EnvGuard()
    {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;
    // A null value unsets the variable.
    void set(const char *value)
    {
        if (value)
            setenv(name_.c_str(), value, 1);
        else
            unsetenv(name_.c_str());
    }

  private:
    std::string name_, old_;
    bool had_;
};

#endif
