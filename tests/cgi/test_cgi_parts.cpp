// The request helpers and the reply table of the common CGI library, in process.
#include <climits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "cgi.h"
#include "cgi_request.h"

namespace {

std::string json(json_object* o) {
    const std::string text = json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN);
    json_object_put(o);
    return text;
}

TEST(CgiReplyTable, RowsBecomeMembersInOrder) {
    // In an Int row the fourth field counts when the third is empty: "" with "7" gives 7. It does
    // not rescue bad text: "abc" with "5" gives 0. "99999999999" stops at INT_MAX. A String row
    // keeps an empty value and ignores "def".
    EXPECT_EQ(json(cgi_reply_object({
                  {ReplyRow::Int, "code", "1000", ""},
                  {ReplyRow::Int, "fromDefault", "", "7"},
                  {ReplyRow::Int, "neither", "", ""},
                  {ReplyRow::Int, "text", "12abc", ""},
                  {ReplyRow::Int, "notNumber", "abc", "5"},
                  {ReplyRow::Int, "huge", "99999999999", ""},
                  {ReplyRow::Int, "negative", "-3", ""},
                  {ReplyRow::String, "name", "a\"b<c>", "def"},
                  {ReplyRow::String, "empty", "", "def"},
              })),
              R"({"code":1000,"fromDefault":7,"neither":0,"text":12,"notNumber":0,)"
              R"("huge":2147483647,"negative":-3,"name":"a\"b<c>","empty":""})");
}

// The reply as the programs print it.
TEST(CgiReplyTable, PrintedForm) {
    json_object* o = cgi_reply_object({{ReplyRow::Int, "code", "3902", ""}});
    EXPECT_STREQ(json_object_to_json_string(o), "{ \"code\": 3902 }");
    json_object_put(o);
}

// 65536 is the largest length taken. Signs and blanks, which strtol would accept, are refused.
TEST(CgiRequestParts, ContentLengthTable) {
    const struct {
        const char* text;
        std::optional<size_t> length;
    } cases[] = {
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {"0", 0},
        {"32", 32},
        {"65536", 65536},
        {"65537", std::nullopt},
        {"1000000000", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"-1", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"0x10", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        EXPECT_EQ(cgi_content_length(c.text), c.length);
    }
}

TEST(CgiRequestParts, ClientAddressTable) {
    const struct {
        const char* remote;
        const char* session;
    } cases[] = {
        {nullptr, ""},
        {"", ""},
        {"192.168.100.200", "192.168.100.200"},
        {"::1", "::1"},
        {"::ffff:10.0.0.1", "10.0.0.1"},
        {"::ffff:192.168.100.200", "192.168.100.200"},
        {"::FFFF:192.168.100.200", "192.168.100.200"},
        {"::ffff:192.168.100.2000", ""},
        {"::ffff:c0a8:64c8:1", ""},
        {"2001:db8::1234:5678", ""},
        {"fe80::1ff:fe23:4567:890a", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remote ? c.remote : "(unset)");
        EXPECT_EQ(cgi_client_address(c.remote), c.session);
    }
}

// The word is compared as a prefix, ignoring case, so "EvseReq2" passes and "evsere" fails.
TEST(CgiRequestParts, ReqWordTable) {
    const struct {
        const char* req;
        bool accepted;
    } cases[] = {
        {"evsereq", true}, {"EVSEREQ", true}, {"EvseReq2", true}, {"evsere", false},
        {"evse", false},   {"", false},       {nullptr, false},   {"llmreq", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.req ? c.req : "(null)");
        EXPECT_EQ(cgi_req_matches(c.req, "evsereq"), c.accepted);
    }
}

// A value of the wrong type gives 0, and a number outside int gives no value.
TEST(CgiRequestParts, ActionNumberTable) {
    const struct {
        const char* request;
        std::optional<int> action;
    } cases[] = {
        {R"({"action":3})", 3},
        {R"({"action":"3"})", 0},
        {R"({"action":null})", 0},
        {R"({})", 0},
        {R"({"action":-2})", -2},
        {R"({"action":2147483647})", INT_MAX},
        {R"({"action":2147483648})", std::nullopt},
        {R"({"action":99999999999})", std::nullopt},
        {R"({"action":-99999999999})", std::nullopt},
        {R"({"action":4.9})", 4},
        {R"({"action":true})", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        json_object* request = json_tokener_parse(c.request);
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(cgi_action_number(request), c.action);
        json_object_put(request);
    }
}

}  // namespace
