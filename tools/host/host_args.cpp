#include "host_args.h"

#include <cstdio>

#include "host_output.h"
#include "toolstatus.h"

const VerbOption kDllOption = {L"--dll", "the plug-in DLL's path"};

void PrintVerbUsage(const char* verb) {
  std::fprintf(stderr, "usage: host %s %s\n", verb, VerbUsageLine(verb));
}

int VerbUsage(const char* verb, const std::string& why, const char* usage) {
  std::fprintf(stderr, "host: %s: %s\nusage: host %s %s\n", verb, why.c_str(), verb, usage);
  return toolstatus::kUsage;
}

bool ParseVerbArguments(const char* verb, int argc, wchar_t** argv, const std::vector<VerbOption>& options,
                        size_t maxOperands, const std::function<bool(size_t, const std::wstring&)>& onOption,
                        std::vector<std::wstring>* operands) {
  bool optionsEnd = false;
  for (int i = 0; i < argc; ++i) {
    const std::wstring arg = argv[i];
    // Only the first "--" ends the options; a later one is kept as an operand.
    if (!optionsEnd && arg == L"--") {
      optionsEnd = true;  // the operands that follow may begin with '-'
    } else if (!optionsEnd && arg.size() > 1 && arg[0] == L'-') {
      size_t k = 0;
      while (k < options.size() && arg != options[k].name) ++k;
      // --dll is only caught here when the verb declares no option of that name itself.
      if (k == options.size() && arg == kDllOption.name) {
        // The host's own option, after the verb: its value is asked as every
        // option's is, and it is named where it goes.
        if (i + 1 >= argc)
          std::fprintf(stderr, "host: %s: %s needs a value (%s)\n", verb, ToUtf8(arg).c_str(), kDllOption.value);
        else
          std::fprintf(stderr, "host: %s: %s goes before the verb: host %s PATH %s ...\n", verb, ToUtf8(arg).c_str(),
                       ToUtf8(arg).c_str(), verb);
        PrintVerbUsage(verb);
        return false;
      }
      if (k == options.size()) {
        std::fprintf(stderr, "host: %s: unknown option %s\n", verb, ToUtf8(arg).c_str());
        PrintVerbUsage(verb);
        return false;
      }
      std::wstring value;
      if (options[k].value) {
        if (i + 1 >= argc) {
          std::fprintf(stderr, "host: %s: %s needs a value (%s)\n", verb, ToUtf8(arg).c_str(), options[k].value);
          PrintVerbUsage(verb);
          return false;
        }
        // The next word is taken as the value even when it begins with '-', so "--count -1" hands
        // "-1" to the callback.
        value = argv[++i];
      }
      // A false from the callback stops parsing at once; any message is the callback's to print.
      if (!onOption(k, value)) return false;
    } else if (operands->size() < maxOperands) {
      operands->push_back(arg);
    } else {
      std::fprintf(stderr, "host: %s: unexpected argument %s: %s\n", verb, ToUtf8(arg).c_str(),
                   maxOperands == 0 ? "the verb takes no file" : "one file too many");
      PrintVerbUsage(verb);
      return false;
    }
  }
  return true;
}
