// A CommandRunner for tests: answers each program and argument list from a
// table and records every call, so tests can check what ran, in which order
// and with what.
#ifndef LUMOR_TESTS_SUPPORT_FAKE_RUNNER_H_
#define LUMOR_TESTS_SUPPORT_FAKE_RUNNER_H_

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/utils/exec.h"
#include "pkg/base/context.h"
#include "pkg/base/error.h"

namespace lumor::testsupport {

// A successful run printing `output`.
inline utils::CmdResult Ok(std::string output) {
  return {std::move(output), 0, std::nullopt};
}
// A run that exits with status 1 after printing `output`.
inline utils::CmdResult Fails(std::string output = "",
                              std::string why = "exit status 1") {
  return {std::move(output), 1, base::Error::New(std::move(why))};
}

class FakeRunner {
 public:
  struct Call {
    std::string command;  // program and arguments joined by single spaces
    std::vector<std::string> env;
    bool ctx_done = false;  // whether the context had ended when called
  };

  // Answers `command` ("iw dev wlan0 link") with `result`.
  void Set(const std::string& command, utils::CmdResult result) {
    state_->answers[command] = std::move(result);
  }
  // The seam to put into Options::run. Unknown commands fail as a missing
  // program would.
  utils::CommandRunner Runner() const {
    auto state = state_;
    return [state](const base::Context& ctx, const std::string& name,
                   const std::vector<std::string>& args,
                   const std::vector<std::string>& env) {
      std::string command = name;
      for (const auto& a : args) command += " " + a;
      state->calls.push_back({command, env, ctx.Done()});
      if (auto it = state->answers.find(command); it != state->answers.end())
        return it->second;
      return utils::CmdResult{
          "", -1,
          base::Error::New("exec: \"" + name +
                           "\": executable file not found")};
    };
  }
  // Like Runner(), but, as the real runner does, fails at once with the
  // context's error once the context has ended (the call is still recorded).
  utils::CommandRunner RunnerHonouringContext() const {
    return [inner = Runner()](const base::Context& c, const std::string& name,
                              const std::vector<std::string>& args,
                              const std::vector<std::string>& env) {
      utils::CmdResult r = inner(c, name, args, env);
      if (auto err = c.Err()) return utils::CmdResult{"", -1, *err};
      return r;
    };
  }
  const std::vector<Call>& calls() const { return state_->calls; }
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const auto& c : state_->calls) out.push_back(c.command);
    return out;
  }

 private:
  struct State {
    std::map<std::string, utils::CmdResult> answers;
    std::vector<Call> calls;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace lumor::testsupport

#endif  // LUMOR_TESTS_SUPPORT_FAKE_RUNNER_H_
