// Stand-in host application: loads the plug-in DLL by path and drives it only
// through DllGetClassObject and the plug-in interfaces, as a host application
// or the file-IO manager would.
//
//   host [--dll PATH] VERB [ARGS...]
//   host [--dll PATH] --commands FILE   each line of FILE a VERB [ARGS...]
//   host --help | -h      the verbs (on standard output)
//
// Without --dll the host loads vogaac2.dll from its own folder.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "host_args.h"
#include "host_output.h"
#include "host_verbs.h"
#include "metafactories.h"
#include "toolfiles.h"
#include "toolruns.h"
#include "toolstatus.h"

namespace {

const HostVerb kVerbs[] = {
    {L"info", "", "print the plug-in info items", &RunInfoVerb},
    {L"read", "IN OUT.wav [--first FRAME[,FRAME...]] [--count N] [--block N] [--remote | --remote-mapping]",
     "decode IN through the reader; print its format, sample count and duration; write a 16-bit WAV (OUT -: "
     "standard output, the report on standard error); --first: the frames each range starts at (given twice: "
     "the last list); --block: frames a read asks for; --remote: read into the "
     "memory (or a file mapping) of a second process",
     &RunReadVerb},
    {L"render", "IN.wav OUT.m4a [--preset N] [--tag KEY=VALUE]...",
     "render a 16-bit or float WAV of one or two channels (IN -: standard input) through the render class with "
     "template N (default 0, 0-14); each --tag hands the renderer a summary field as the host's metadata (KEY: "
     "title, artist, album, comment, date, genre, track, ... or four letters such as INAM); fields the target's "
     "format cannot hold (a length, a summary id no item stands for) are refused before it renders",
     &RunRenderVerb},
    {L"tags", "IN | --each IN...",
     "print what the reader's metadata object answers: summary fields, markers, project link (--each: for each IN "
     "in turn, as a list of runs: after a line \"== N: IN\" and before a line \"== N status S\")",
     &RunTagsVerb},
    {L"tag", "IN --tag KEY=VALUE...",
     "write summary fields into the existing file IN through the render file's metadata writer (keys as for render)",
     &RunTagVerb},
};

}  // namespace

const char* VerbUsageLine(const char* verb) {
  for (const HostVerb& candidate : kVerbs)
    if (ToUtf8(candidate.name) == verb) return candidate.usage;
  return "";
}

namespace {

void PrintUsage(FILE* to) {
  std::fprintf(to,
               "usage: host [--dll PATH] VERB [ARGS...]\n"
               "       host [--dll PATH] --commands FILE\n"
               "      each line of FILE (UTF-8) a VERB and its arguments, separated by tabs, run in turn as "
               "host VERB ARGS would run it, after a line \"== N: VERB ARGS\" and before a line \"== N status S\" "
               "(N from 1, S its status), both on standard output and standard error; the status is the first that "
               "is not 0 (2: FILE cannot be read)\n"
               "verbs:\n");
  for (const HostVerb& verb : kVerbs)
    std::fprintf(to, "  %s %s\n      %s\n", ToUtf8(verb.name).c_str(), verb.usage, verb.help);
  std::fprintf(to, "An output is never its input file (by any name or link).\n");
}

const HostVerb* FindVerb(const wchar_t* name) {
  for (const HostVerb& candidate : kVerbs)
    if (std::wcscmp(candidate.name, name) == 0) return &candidate;
  return nullptr;
}

// One verb with its arguments, as after "host [--dll PATH]"; usage faults
// end with status 1 as on the command line.
int RunVerb(PluginModule& plugin, int argc, wchar_t** argv) {
  for (int i = 0; i < argc && std::wcscmp(argv[i], L"--") != 0; ++i) {
    if (toolfiles::IsHelp(argv[i])) {
      PrintUsage(stdout);
      return 0;
    }
  }
  if (argc < 1) {
    std::fprintf(stderr, "host: no verb given\n");
    PrintUsage(stderr);
    return toolstatus::kUsage;
  }
  const HostVerb* verb = FindVerb(argv[0]);
  if (!verb) {
    std::fprintf(stderr, "host: unknown verb %s\n", ToUtf8(argv[0]).c_str());
    PrintUsage(stderr);
    return toolstatus::kUsage;
  }
  // Memory that cannot be had ends the verb as the tool's own failure.
  int status = toolstatus::kFailed;
  try {
    status = verb->run(plugin, argc - 1, argv + 1);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "host: out of memory\n");
  }
  return status;
}

// --commands FILE: the lines of FILE run in turn in this process (tests run
// many cases so, one Wine start for all), each as the command line would run
// it, in the list mode every tool shares (toolruns.h).
int RunCommands(PluginModule& plugin, const std::wstring& listPath) {
  return toolruns::RunListFile("host", listPath, [&plugin](const std::vector<std::wstring>& words) {
    std::vector<std::wstring> held(words);
    std::vector<wchar_t*> argv;
    for (std::wstring& word : held) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    plugin.ForgetErrorDetails();
    return RunVerb(plugin, static_cast<int>(held.size()), argv.data());
  });
}

std::wstring DefaultDllPath() {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return L"vogaac2.dll";
  std::wstring path(self, n);
  size_t slash = path.find_last_of(L"\\/");
  return (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) + L"vogaac2.dll";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring dllPath = DefaultDllPath();
  int next = 1;
  // --help anywhere before "--" asks for the usage, whatever else the line
  // holds (after it, a file of that name).
  for (int i = 1; i < argc && std::wcscmp(argv[i], L"--") != 0; ++i) {
    if (toolfiles::IsHelp(argv[i])) {
      PrintUsage(stdout);
      return 0;
    }
  }
  while (next < argc && argv[next][0] == L'-' && std::wcscmp(argv[next], L"--commands") != 0) {
    if (std::wcscmp(argv[next], kDllOption.name) == 0) {
      // A value option like every verb's: without its value, or with an empty
      // one, it names no DLL.
      if (next + 1 >= argc || argv[next + 1][0] == L'\0') {
        std::fprintf(stderr, "host: --dll %s\n",
                     next + 1 >= argc ? (std::string("needs a value (") + kDllOption.value + ")").c_str()
                                      : "\"\": an empty path names no DLL");
        PrintUsage(stderr);
        return toolstatus::kUsage;
      }
      dllPath = argv[next + 1];
      next += 2;
    } else {
      std::fprintf(stderr, "host: unknown option %s\n", ToUtf8(argv[next]).c_str());
      PrintUsage(stderr);
      return toolstatus::kUsage;
    }
  }
  if (next >= argc) {
    std::fprintf(stderr, "host: no verb given\n");
    PrintUsage(stderr);
    return toolstatus::kUsage;
  }
  std::wstring commands;
  bool listed = std::wcscmp(argv[next], L"--commands") == 0;
  if (listed) {
    if (next + 2 != argc || argv[next + 1][0] == L'\0') {
      std::fprintf(stderr, "host: --commands %s\n",
                   next + 1 >= argc || argv[next + 1][0] == L'\0' ? "needs a value (FILE)" : "takes nothing after its FILE");
      PrintUsage(stderr);
      return toolstatus::kUsage;
    }
    commands = argv[next + 1];
  }
  const HostVerb* verb = listed ? nullptr : FindVerb(argv[next]);
  if (!listed && !verb) {
    std::fprintf(stderr, "host: unknown verb %s\n", ToUtf8(argv[next]).c_str());
    PrintUsage(stderr);
    return toolstatus::kUsage;
  }

  // The library's box factories and tables, which the host's own questions
  // of the tag writer (TagWriteChangesFile) read with, as the plug-in has its own.
  struct MetaFactories {
    MetaFactories() { InitMetaFactories(); }
    ~MetaFactories() { TermMetaFactories(); }
  } factories;
  PluginModule plugin;
  if (!plugin.Load(dllPath)) {
    std::fprintf(stderr, "host: %s\n", plugin.Error().c_str());
    return toolstatus::kFailed;
  }
  int status = listed ? RunCommands(plugin, commands) : RunVerb(plugin, argc - next, argv + next);
  std::fflush(stdout);
  return status;
}
