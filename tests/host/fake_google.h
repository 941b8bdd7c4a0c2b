// A fake Google of its own for one C++ test: spawns devtools/fake-google/main.ts with Node,
// reads its start-up line, talks to its control API over HTTP (libcurl) and stops it when
// the object goes away.
//
//   auto fake = TRY_OR_FAIL(FakeGoogle::start());
//   auto tokens = fake->issue_tokens().value();
//   ... call the code under test with fake->settings_environment() applied ...
//   auto log = fake->requests("token").value();   // what the code sent
//
// The repository root comes from TARNWELL_SOURCE_DIR in the environment, else from the
// compile definition of the same name that tests/CMakeLists.txt sets.
#pragma once

#include "result.h"

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarnwell::testing_support {

struct FakeGoogleOptions {
    bool demo { false };
    // "allow" answers every authorization request at once; "page" shows the consent page.
    std::string consent { "allow" };
    bool imap { true };
    std::vector<std::string> extra_args {};
};

class FakeGoogle {
public:
    static Result<std::unique_ptr<FakeGoogle>> start(FakeGoogleOptions const& options = {});
    ~FakeGoogle();
    FakeGoogle(FakeGoogle const&) = delete;
    FakeGoogle& operator=(FakeGoogle const&) = delete;

    // The start-up line: authBase, tokenBase, gmailBase, userinfoBase, control, imap,
    // caFile, clientId, clientSecret, email.
    nlohmann::json const& info() const { return m_info; }
    std::string base(char const* key) const;
    std::string auth_base() const { return base("authBase"); }
    std::string token_base() const { return base("tokenBase"); }
    std::string gmail_base() const { return base("gmailBase"); }
    std::string userinfo_base() const { return base("userinfoBase"); }
    std::string control_url() const { return base("control"); }
    std::string imap_host() const { return base("imap"); }
    std::string ca_file() const { return base("caFile"); }
    std::string client_id() const { return base("clientId"); }
    std::string client_secret() const { return base("clientSecret"); }
    std::string email() const { return base("email"); }

    // TARNWELL_* variables (and SSL_CERT_FILE when the IMAP face runs) that point the app
    // at this fake.
    std::map<std::string, std::string> environment() const;
    // Sets them in this process, for code that reads Settings::from_environment().
    void apply_environment() const;

    // One control call: method, path ("/tokens"), JSON body (null for none). Fails on
    // transport errors and on statuses outside 200..299, with the fake's error text.
    Result<nlohmann::json> control(std::string const& method, std::string const& path, nlohmann::json const& body = nullptr) const;

    Result<nlohmann::json> issue_tokens(nlohmann::json const& options = nlohmann::json::object()) const;
    Result<nlohmann::json> revoke_tokens(std::string const& token = {}) const;
    Result<nlohmann::json> expire_tokens(std::string const& token = {}) const;
    Result<nlohmann::json> deliver(nlohmann::json const& message) const;
    Result<nlohmann::json> add_fault(nlohmann::json const& spec) const;
    Result<nlohmann::json> requests(std::string const& endpoint = {}, long since = 0) const;
    Result<nlohmann::json> reset() const;

private:
    FakeGoogle(pid_t pid, int stdin_fd, int stdout_fd, nlohmann::json info)
        : m_pid(pid)
        , m_stdin_fd(stdin_fd)
        , m_stdout_fd(stdout_fd)
        , m_info(std::move(info))
    {
    }

    pid_t m_pid { -1 };
    // Our ends of the child's standard input (closing it ends the fake, also when this
    // process dies) and output (kept open so a late line cannot fail the child's write).
    int m_stdin_fd { -1 };
    int m_stdout_fd { -1 };
    nlohmann::json m_info;
};

}
