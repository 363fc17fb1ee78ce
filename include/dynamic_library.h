// A shared library loaded at run time, by the runs that need it: libpq for a
// server, PROJ for -m. A run that needs neither pays nothing to load them.
#pragma once

#include <dlfcn.h>
#include <string>

class dynamic_library {
  public:
    /// Loads soname; false, with the reason in why(), when it cannot be had.
    bool open(const char *soname)
    {
        soname_ = soname;
        handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (!handle_)
            why_ = ::dlerror();
        return handle_ != nullptr;
    }

    /// Points slot at the function name of the library; false, with the
    /// reason in why(), when it has none.
    template <class F> bool resolve(const char *name, F &slot)
    {
        void *p = handle_ ? ::dlsym(handle_, name) : nullptr;
        if (!p) {
            if (why_.empty())
                why_ = soname_ + " has no " + name;
            return false;
        }
        slot = reinterpret_cast<F>(p);
        return true;
    }

    /// Why the library or one of its functions could not be had.
    const std::string &why() const { return why_; }

  private:
    void *handle_ = nullptr;
    std::string soname_;
    std::string why_;
};
