// The list mode of every tool and of the stand-in host.
#include "toolruns.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "fileio.h"
#include "mend.h"
#include "toolfiles.h"
#include "toolstatus.h"

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#endif

namespace toolruns {

namespace {

bool listing = false;

// A marker line on both streams, each flushed, after what came before it.
void Mark(const std::string& line) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// The run under way, where the file layer reads it (empty: none).
void SetListRun(const std::wstring& value) {
#ifdef _WIN32
  SetEnvironmentVariableW(fileutil::kListRunVariable, value.empty() ? nullptr : value.c_str());
#else
  const std::string name = toolfiles::Utf8(fileutil::kListRunVariable);
  if (value.empty())
    unsetenv(name.c_str());
  else
    setenv(name.c_str(), toolfiles::Utf8(value).c_str(), 1);
#endif
}

// The standard streams as a run found them: their modes (text or binary, on
// Windows) at the list's start, put back after every run, and their marks
// of an error or an end cleared.
class Streams {
 public:
  Streams() {
#ifdef _WIN32
    // A stream without a descriptor (a program started without it) is left.
    if (_fileno(stdin) >= 0 && (in_ = _setmode(_fileno(stdin), _O_TEXT)) != -1) _setmode(_fileno(stdin), in_);
    if (_fileno(stdout) >= 0 && (out_ = _setmode(_fileno(stdout), _O_TEXT)) != -1) _setmode(_fileno(stdout), out_);
#endif
  }
  void Restore() const {
    std::fflush(stdout);
    std::fflush(stderr);
#ifdef _WIN32
    if (in_ != -1) _setmode(_fileno(stdin), in_);
    if (out_ != -1) _setmode(_fileno(stdout), out_);
#endif
    std::clearerr(stdin);
    std::clearerr(stdout);
    std::clearerr(stderr);
    errno = 0;
  }

 private:
#ifdef _WIN32
  int in_ = -1, out_ = -1;
#endif
};

}  // namespace

bool InList() { return listing; }

int RunList(const std::vector<std::vector<std::wstring>>& runs, const Run& run) {
  if (listing) {
    std::fprintf(stderr, "a run of a list cannot hold a list of its own\n");
    return toolstatus::kUsage;
  }
  const std::wstring outer = fileutil::Environment(fileutil::kListRunVariable);
  const Streams streams;
  listing = true;
  int status = toolstatus::kDone;
  for (size_t i = 0; i < runs.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    std::string shown;
    for (const std::wstring& arg : runs[i]) shown += " " + toolfiles::Utf8(arg);
    streams.Restore();
    SetListRun(std::wstring(n.begin(), n.end()));
    Mark("== " + n + ":" + shown);
    const int one = run(runs[i]);
    streams.Restore();
    Mark("== " + n + " status " + std::to_string(one));
    if (status == toolstatus::kDone) status = one;
  }
  listing = false;
  SetListRun(outer);
  return status;
}

int RunListFile(const char* tool, const std::wstring& list, const Run& run) {
  std::vector<std::vector<std::wstring>> runs;
  if (!toolfiles::ReadRunList(list, runs)) {
    std::string why = toolfiles::WhyUnreadable(list);
    std::fprintf(stderr, "%s: %s: the list of runs cannot be read: %s\n", tool, toolfiles::Utf8(list).c_str(),
                 why.empty() ? "cannot be opened" : why.c_str());
    return toolstatus::kBadInput;
  }
  return RunList(runs, run);
}

int RunWithEach(const char* tool, const std::vector<std::wstring>& args, const Run& runOne, ToolUsage usage,
                const wchar_t* flag) {
  if (args.empty() || args[0] != flag) return runOne(args);
  const std::string name = toolfiles::Utf8(flag);
  if (InList()) return usage(name + ": a run of the list cannot hold " + name);
  if (args.size() != 2) return usage(name + " takes one file: the list of runs");
  // Each run as the tool's main would take it alone: the list flag in it is refused.
  return RunListFile(tool, args[1], [&](const std::vector<std::wstring>& run) {
    return RunWithEach(tool, run, runOne, usage, flag);
  });
}

}  // namespace toolruns
