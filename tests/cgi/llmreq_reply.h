// llmreq-cgi's reply as the web page reads it: the code and the string members in order.
#pragma once

#include <json-c/json.h>

#include <string>
#include <utility>
#include <vector>

// A reply flattened into strings, so that tests can compare members and their order without
// handling json-c objects.
struct LlmreqReply {
    bool parsed = false;
    std::string firstKey;
    // Stays 0 when the reply has no code, and becomes -1 when the code is not an integer.
    int code = 0;
    std::vector<std::pair<std::string, std::string>> members;  // in reply order, not code

    // A missing key gives a marker text, which keeps it distinct from a member that is present but
    // empty.
    std::string operator[](const std::string& key) const {
        for (const auto& [k, v] : members)
            if (k == key)
                return v;
        return "(missing)";
    }
    // Needs both parts of the name, because charger_count and chargers_summary also begin with
    // "charger". A member that was not a string counts as filled, since its marker text is not
    // empty.
    int filledChargerLines() const {
        int n = 0;
        for (const auto& [k, v] : members)
            if (k.rfind("charger", 0) == 0 && k.find("_datastring") != std::string::npos &&
                !v.empty())
                ++n;
        return n;
    }
    // Members other than code that are not strings, or missing keys, show as such.
    static LlmreqReply parse(const std::string& body) {
        LlmreqReply reply;
        json_object* object = json_tokener_parse(body.c_str());
        // Valid JSON of another type, such as an array, is refused as well, but it still has to be
        // released.
        if (!object || !json_object_is_type(object, json_type_object)) {
            if (object)
                json_object_put(object);
            return reply;
        }
        reply.parsed = true;
        json_object_object_foreach(object, key, value) {
            // Recorded before code is split off, so a test can see whether code came first.
            if (reply.firstKey.empty())
                reply.firstKey = key;
            if (std::string(key) == "code") {
                reply.code =
                    json_object_is_type(value, json_type_int) ? json_object_get_int(value) : -1;
                continue;
            }
            reply.members.emplace_back(key, json_object_is_type(value, json_type_string)
                                                ? json_object_get_string(value)
                                                : "(not a string)");
        }
        // Frees the keys and strings of the tree; the reply holds its own copies by now.
        json_object_put(object);
        return reply;
    }
};

// The 73 member keys in reply order.
inline std::vector<std::string> llmreqMemberKeys() {
    std::vector<std::string> keys = {"device_mode",    "llm_mode",      "link_up",
                                     "master_up",      "active_device", "charger_count",
                                     "total_chargers", "llm_groupid"};
    for (int i = 1; i <= 64; ++i) {
        char key[32];
        // Two digits with a leading zero: charger01_datastring up to charger64_datastring. With
        // the 8 keys before and the summary after, that makes 73.
        std::snprintf(key, sizeof key, "charger%02d_datastring", i);
        keys.push_back(key);
    }
    keys.push_back("chargers_summary");
    return keys;
}
