#include "curl_library.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace tarnwell {
namespace {

TEST(CurlLibrary, OpensOnceForEveryThreadAndMakesHandles)
{
    std::vector<CurlLibrary const*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back([&slot] {
            auto library = curl_library();
            slot = library.is_error() ? nullptr : library.value();
        });
    for (auto& thread : threads)
        thread.join();
    for (auto* library : seen) {
        ASSERT_NE(library, nullptr);
        EXPECT_EQ(library, &loaded_curl_library());
    }

    auto const& curl = loaded_curl_library();
    std::unique_ptr<CURL, void (*)(CURL*)> easy(curl.easy_init(), curl.easy_cleanup);
    ASSERT_TRUE(easy);
    EXPECT_EQ(curl.easy_setopt(easy.get(), CURLOPT_URL, "http://127.0.0.1:9/"), CURLE_OK);
    std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl.url(), curl.url_cleanup);
    ASSERT_TRUE(url);
    EXPECT_EQ(curl.url_set(url.get(), CURLUPART_URL, "https://example.org/a?b=c", 0), CURLUE_OK);
    char* query = nullptr;
    ASSERT_EQ(curl.url_get(url.get(), CURLUPART_QUERY, &query, 0), CURLUE_OK);
    EXPECT_STREQ(query, "b=c");
    curl.free(query);
}

} // namespace
} // namespace tarnwell
