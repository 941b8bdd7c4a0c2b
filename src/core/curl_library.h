#pragma once

// libcurl, opened by the first request that needs it rather than at exec:
// linked, it and the libraries it brings (LDAP, SASL, GnuTLS, SSH, RTMP) are
// loaded and relocated before main() runs, some 15 ms of every start.

#include "result.h"

#include <curl/curl.h>

namespace tarnwell {

struct CurlLibrary {
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_setopt) multi_setopt;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_strerror) multi_strerror;
    decltype(&::curl_url) url;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_url_strerror) url_strerror;
    decltype(&::curl_free) free;
};

// libcurl opened and globally initialised, once for the process by whichever
// thread asks first, or why it could not be.
Result<CurlLibrary const*> curl_library();

// The library once curl_library() has answered with it: for code that holds a
// handle it made (its deleters above all), which it could only make then.
CurlLibrary const& loaded_curl_library();

} // namespace tarnwell
