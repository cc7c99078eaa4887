// The list mode of every tool and of the stand-in host: many runs in one
// process (tests run many cases so; under Wine, one start for all), each as
// the tool alone would do it, in one format that one reader parses:
// `aacenc --each LIST`, `aacdec --each LIST`, `host --commands LIST` (the
// runs a file holds), `mp4dump --each FILE...` and `host tags --each IN...`
// (a run for each file named).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace toolruns {

// One run of a list, given its arguments; gives the run's status.
typedef std::function<int(const std::vector<std::wstring>& args)> Run;

// Does `runs` in turn through `run`, each run's words between two lines, each
// on standard output and on standard error:
//   == N: ARGUMENTS      before it (N from 1, its arguments joined by spaces)
//   == N status S        after it (S its status), both streams flushed first
// Each run starts from the state a lone run starts from: standard input and
// output in the mode they had when the list began (a run that switched one to
// binary leaves it so for itself alone), their error and end marks cleared,
// and mending's memory of what it said (kListRunVariable set to N, read by
// the file layer of the program and of a DLL it loaded) forgotten. A list
// inside a run is refused with status 1: its lines would not be told from
// this list's. The status is the first run's that is not 0; 0 for no runs.
int RunList(const std::vector<std::vector<std::wstring>>& runs, const Run& run);

// True while a run of a list is under way (a list mode asked for inside it is
// refused, with the tool's usage, as the runs' own usage errors are).
bool InList();

// The runs the file LIST holds (toolfiles::ReadRunList: one a line, UTF-8,
// its arguments separated by tabs, empty lines skipped), done by RunList. A
// list that cannot be read runs nothing: "TOOL: LIST: the list of runs cannot
// be read: CAUSE" on standard error, status 2 (toolstatus::kBadInput), as
// every tool refuses an input it cannot read.
int RunListFile(const char* tool, const std::wstring& list, const Run& run);

// A tool's main with its list mode: `TOOL --each LIST` does the runs LIST
// holds (RunListFile), each as `runOne` would do it alone; any other command
// line is `runOne`'s. --each without one list, and --each inside a list's
// run, are refused through `usage` (which prints the tool's usage and gives
// its status). `flag` names the list mode where the tool's --each means
// another thing (mp4dump --runs).
typedef int (*ToolUsage)(const std::string& why);
int RunWithEach(const char* tool, const std::vector<std::wstring>& args, const Run& runOne, ToolUsage usage,
                const wchar_t* flag = L"--each");

}  // namespace toolruns
