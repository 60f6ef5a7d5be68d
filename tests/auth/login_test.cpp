/*
 * Runs the login call against a real HTTP server on loopback and checks both what it sends and how
 * it turns each reply into a token or an error text. Each test hands the service a map from case
 * name to canned reply and puts that name in the auth URL's path, so the URL alone selects the
 * answer. The requests the server records are then compared with the expected bytes, or the result
 * with the expected value or message. The last test uses addresses where no service answers.
 */
#include "auth/login.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "platform/paths.h"
#include "test_support.h"

namespace kestrin::auth {
namespace {

struct Reply {
    int status;
    std::string body;
};

// An authentication service on loopback: POST /{case}/login answers with the case's reply.
class LoginService {
  public:
    // The handler captures this and looks replies up while serving, so the object must stay in
    // place as long as the server runs.
    explicit LoginService(std::map<std::string, Reply> replies) : replies_(std::move(replies)) {
        server.server().Post(R"(/([^/]+)/login)",
                             [this](const httplib::Request& request, httplib::Response& response) {
                                 const auto reply = replies_.find(std::string(request.matches[1]));
                                 if (reply == replies_.end()) {
                                     // A case name the map lacks answers 404, so a mistyped name
                                     // shows up as an error status and not as a canned reply.
                                     response.status = 404;
                                     return;
                                 }
                                 response.status = reply->second.status;
                                 // An empty body sets no content type either, which is how the 401
                                 // and 204 rows are answered.
                                 if (!reply->second.body.empty()) {
                                     response.set_content(reply->second.body, "application/json");
                                 }
                             });
        // Started last, once replies_ and the route are in place, so no request can come in before
        // them.
        server.start();
    }

    testing::LoopbackServer server;

  private:
    std::map<std::string, Reply> replies_;
};

class Login : public ::testing::Test {};

TEST_F(Login, PostsCompactJsonToLoginBelowTheAuthUrl) {
    LoginService service({{"base", {200, R"({"token":"t"})"}}});
    const std::string username = "ju\"an ñ\n";
    const std::string password = "p\\a ss/\t\x01";
    const std::string body = R"({"username":"ju\"an ñ\n","password":"p\\a ss/\t\u0001"})";

    // Every trailing slash goes; a path is kept.
    for (const char* suffix : {"/base", "/base/", "/base//", "/base///"}) {
        EXPECT_EQ(login(service.server.url() + suffix, username, password), std::string("t"))
            << suffix;
    }

    const auto requests = service.server.requests();
    // Four suffixes, one request each: a retry or an extra probe would raise the count.
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/base/login");
        EXPECT_EQ(request.body, body);
        const auto type = request.headers.equal_range("Content-Type");
        // Headers may repeat, so the range is measured first; exactly one entry also makes reading
        // type.first below valid.
        ASSERT_EQ(std::distance(type.first, type.second), 1);
        EXPECT_EQ(type.first->second, "application/json");
        for (const char* none : {"Authorization", "Cookie"}) {
            EXPECT_EQ(request.headers.count(none), 0u);
        }
    }
}

TEST_F(Login, JudgesEveryKindOfReply) {
    struct Case {
        const char* name;
        Reply reply;
        Expected<std::string> expected;  // for an invalid reply: the message's start
    };
    const std::string invalid = "Respuesta inválida del servidor: ";
    // The 2xx rows must hold one JSON object with a single top-level string token, which may be
    // empty; other statuses are reported with their number and body. A repeated token is refused
    // even when both values agree.
    const std::vector<Case> cases = {
        {"token", {200, R"({"token":"abc.def"})"}, "abc.def"},
        {"other 2xx", {201, R"({"token":"abc"})"}, "abc"},
        {"further members", {200, R"({"user":{"token":5},"token":"t","n":[1,{"token":[]}]})"}, "t"},
        {"white space after", {200, "{\"token\":\"t\"} \r\n\t "}, "t"},
        {"empty token", {200, R"({"token":""})"}, ""},
        {"server error", {500, "boom: database down"}, fail("Error 500: boom: database down")},
        {"unauthorised, empty", {401, ""}, fail("Error 401: ")},
        {"no content", {204, ""}, fail(invalid)},
        {"missing token", {200, R"({"tok":"x"})"}, fail(invalid)},
        {"token only nested", {200, R"({"a":{"token":"x"}})"}, fail(invalid)},
        {"number token", {200, R"({"token":5})"}, fail(invalid)},
        {"null token", {200, R"({"token":null})"}, fail(invalid)},
        {"object token", {200, R"({"token":{"v":"x"}})"}, fail(invalid)},
        {"repeated token", {200, R"({"token":"a","token":"a"})"}, fail(invalid)},
        {"array", {200, R"([{"token":"a"}])"}, fail(invalid)},
        {"string", {200, R"("token")"}, fail(invalid)},
        {"trailing garbage", {200, R"({"token":"a"}x)"}, fail(invalid)},
        {"two objects", {200, R"({"token":"a"}{"token":"b"})"}, fail(invalid)},
        {"not JSON", {200, "<html>ok</html>"}, fail(invalid)},
        {"cut short", {200, R"({"token":"a")"}, fail(invalid)},
    };
    std::map<std::string, Reply> replies;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The row's index ties reply to request: row 3 is served under "c3" and fetched from "/c3"
        // below.
        replies["c" + std::to_string(i)] = cases[i].reply;
    }
    LoginService service(replies);

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const auto result =
            login(service.server.url() + "/c" + std::to_string(i), "user", "secret");
        if (c.expected) {
            EXPECT_EQ(result, c.expected) << c.name;
        } else if (c.expected.error() == invalid) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_TRUE(result.error().starts_with(invalid)) << c.name << ": " << result.error();
            EXPECT_GT(result.error().size(), invalid.size()) << c.name << ": a description follows";
        } else {
            EXPECT_EQ(result, c.expected) << c.name;
        }
    }
}

// An error reply is read to 64 KiB at most (never ending inside a character)
// and marked with "…" when there was more; cutting it to what fits the window
// is the shell's, after it has removed any markup.
TEST_F(Login, LongErrorRepliesAreReadToABound) {
    constexpr std::size_t kBound = 64 * 1024;
    std::string accented;
    for (int i = 0; i < 400; ++i) accented += "\u00F1";  // two bytes each
    // 65,535 bytes of y and then two-byte letters, so the bound falls between the two bytes of the
    // first ñ. The partial letter must go, leaving 65,535 bytes and the mark.
    const std::string odd_end = std::string(kBound - 1, 'y') + "\u00F1\u00F1";
    // 128 MiB, 2048 times the bound.
    const std::string huge(128 << 20, 'x');
    LoginService service({{"exact", {500, std::string(kBound, 'a')}},
                          {"accented", {503, accented}},
                          {"odd-end", {504, odd_end}},
                          {"huge", {502, huge}}});
    const std::map<std::string, std::string> expected = {
        {"exact", "Error 500: " + std::string(kBound, 'a')},
        {"accented", "Error 503: " + accented},
        {"odd-end", "Error 504: " + std::string(kBound - 1, 'y') + "\u2026"},
        {"huge", "Error 502: " + std::string(kBound, 'x') + "\u2026"},
    };
    for (const auto& [name, message] : expected) {
        const auto result = login(service.server.url() + "/" + name, "user", "secret");
        ASSERT_FALSE(result) << name;
        // Compared inside EXPECT_TRUE so that a failure prints 80 bytes of the message and not all
        // 64 KiB.
        EXPECT_TRUE(result.error() == message) << name << ": " << result.error().substr(0, 80);
    }
}

TEST_F(Login, NoServerIsAConnectionError) {
    const std::string prefix = "Error de conexión: ";
    // Both entries must be std::string, or the braced list has no single element type to loop
    // over.
    for (const std::string& url :
         {"http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()),
          std::string("not a url at all")}) {
        const auto result = login(url, "user", "secret");
        ASSERT_FALSE(result) << url;
        EXPECT_TRUE(result.error().starts_with(prefix)) << result.error();
        EXPECT_GT(result.error().size(), prefix.size()) << result.error();
        // The password must not turn up in the error text.
        EXPECT_EQ(result.error().find("secret"), std::string::npos);
    }
}

}  // namespace
}  // namespace kestrin::auth
