#include "board_tools.h"

#include <fstream>

#include "qv_process.h"

namespace {

// Debian's tools on the root's environment file, as the stand-ins call them but
// without their log line, so that a test's own set-up and checks stay out of the log.
RunResult runEnvTool(const std::vector<std::string>& argv) {
    RunOptions options;
    options.capture_output = true;
    return qv_run(argv, options);
}

}  // namespace

void layBoardTools(const SandboxRoot& root) {
    RunOptions options;
    options.capture_output = true;
    options.merge_stderr = true;
    const RunResult r = qv_run({"bash", "-c", "source \"$1\" && lay_board_tools \"$2\"", "bash",
                                QV_SCRIPTS_DIR "/board-tools.sh", root.path()},
                               options);
    ASSERT_TRUE(r.ok()) << "lay_board_tools failed: " << r.output;
}

std::vector<std::string> boardToolCalls(const SandboxRoot& root) {
    std::vector<std::string> calls;
    std::ifstream in(root.real("/tmp/board.log"));
    for (std::string line; std::getline(in, line);)
        calls.push_back(line);
    return calls;
}

bool setBootEnv(const SandboxRoot& root, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"fw_setenv", "-c", root.real("/etc/fw_env.config"), "-f",
                                     root.real("/etc/u-boot-initial-env")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runEnvTool(argv).ok();
}

std::string printBootEnv(const SandboxRoot& root, std::string_view name) {
    const RunResult r =
        runEnvTool({"fw_printenv", "-c", root.real("/etc/fw_env.config"), std::string(name)});
    return r.ok() ? r.output : std::string();
}
