// The results of `dorrit-bus play` for machines: a JUnit XML report (one
// test suite, a test case per step, as CI systems read them) and a JSON
// document.
#pragma once

#include "Player.h"

#include <json/json.h>

#include <string>
#include <vector>

namespace dorrit_bus {

// <testsuite name=NAME tests failures errors skipped time> with a
// <testcase classname=NAME.HEADING name="step N: DESCRIPTION" time> per step,
// holding <failure>, <error> or <skipped/> as its outcome says.
std::string JunitXml(const std::string& name, const std::vector<StepResult>& results);

// {"scenario": NAME, "status": 0|1|2, "passed": BOOL, "reason": TEXT (when
// not passed), "steps": [{"index", "heading", "step", "outcome" ("passed",
// "failed", "error", "skipped"), "message" (when any), "seconds"}]}.
Json::Value PlayJson(const std::string& name, int status, const std::string& reason,
                     const std::vector<StepResult>& results);

}  // namespace dorrit_bus
