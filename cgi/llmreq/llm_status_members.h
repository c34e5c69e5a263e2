// The 73 string members of llmreq-cgi's reply: the station's role and link, and on a
// gateway one line per listed charger and a sum line. Pure functions of a report.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "llm_records.h"

// Reply members in reply order, as (key, value).
using LlmStatusMembers = std::vector<std::pair<std::string, std::string>>;

// Members shown without a report: every key with an empty value.
LlmStatusMembers llm_empty_members();

// Members of a report. The entry count is taken within 0..64, the record's room; text
// fields are read within their widths whether terminated or not.
LlmStatusMembers llm_report_members(const LLMStatusReport& report);

// "L1 L2 L3" .. "L3" for phase wirings 0..8; any other value reads as 0.
const char* llm_phase_text(int32_t wiring);
