#include "curl_library.h"

#include <dlfcn.h>

#include <string>

namespace tarnwell {

namespace {

// The name every libcurl since 7.16 is installed under.
constexpr char const* k_soname = "libcurl.so.4";

struct Opened {
    CurlLibrary library {};
    std::string error;
};

template <typename Function>
bool bind(void* handle, char const* name, Function& slot)
{
    slot = reinterpret_cast<Function>(dlsym(handle, name));
    return slot != nullptr;
}

bool bind_all(void* handle, CurlLibrary& c)
{
    return bind(handle, "curl_easy_init", c.easy_init) && bind(handle, "curl_easy_setopt", c.easy_setopt)
        && bind(handle, "curl_easy_perform", c.easy_perform) && bind(handle, "curl_easy_getinfo", c.easy_getinfo)
        && bind(handle, "curl_easy_cleanup", c.easy_cleanup) && bind(handle, "curl_easy_strerror", c.easy_strerror)
        && bind(handle, "curl_slist_append", c.slist_append) && bind(handle, "curl_slist_free_all", c.slist_free_all)
        && bind(handle, "curl_multi_init", c.multi_init) && bind(handle, "curl_multi_setopt", c.multi_setopt)
        && bind(handle, "curl_multi_add_handle", c.multi_add_handle)
        && bind(handle, "curl_multi_remove_handle", c.multi_remove_handle)
        && bind(handle, "curl_multi_perform", c.multi_perform) && bind(handle, "curl_multi_poll", c.multi_poll)
        && bind(handle, "curl_multi_info_read", c.multi_info_read) && bind(handle, "curl_multi_cleanup", c.multi_cleanup)
        && bind(handle, "curl_multi_strerror", c.multi_strerror) && bind(handle, "curl_url", c.url)
        && bind(handle, "curl_url_set", c.url_set) && bind(handle, "curl_url_get", c.url_get)
        && bind(handle, "curl_url_cleanup", c.url_cleanup) && bind(handle, "curl_url_strerror", c.url_strerror)
        && bind(handle, "curl_free", c.free);
}

Opened open_library()
{
    Opened opened;
    // Kept open for the process: handles and their deleters use it to the end.
    void* handle = dlopen(k_soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        char const* reason = dlerror();
        opened.error = std::string("libcurl could not be loaded: ") + (reason ? reason : k_soname);
        return opened;
    }
    if (!bind_all(handle, opened.library)) {
        opened.error = "the libcurl found lacks a function this program uses";
        return opened;
    }
    decltype(&::curl_global_init) global_init = nullptr;
    if (!bind(handle, "curl_global_init", global_init) || global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        opened.error = "libcurl could not be initialised";
    return opened;
}

Opened const& opened()
{
    // A function-local static: opened once, and curl_global_init never races a first use.
    static Opened const library = open_library();
    return library;
}

} // namespace

Result<CurlLibrary const*> curl_library()
{
    if (!opened().error.empty())
        return make_error(opened().error);
    return &opened().library;
}

CurlLibrary const& loaded_curl_library() { return opened().library; }

} // namespace tarnwell
