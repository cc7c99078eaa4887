// The one reading of a verb's arguments that every verb of the stand-in host
// shares, so that a missing value, an unknown option and a word too many get
// the same answer on every verb.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// An option a verb takes.
struct VerbOption {
  const wchar_t* name;  // "--tag"
  const char* value;    // what its value is ("KEY=VALUE", "a template number"); null: it takes none
};

// Walks a verb's arguments: an option of `options` goes to onOption with its
// index in `options` and its value (the argument after it; empty for an
// option without one); "-" and the words that do not begin with '-' are the
// verb's operands, in order, up to maxOperands; after "--" every argument
// is an operand (a file name that begins with '-'). True when every argument was
// taken; else false after saying on standard error what is wrong: "host:
// VERB: --tag needs a value (KEY=VALUE)", "host: VERB: unknown option --x",
// "host: VERB: --dll goes before the verb: ..." (the host's own option, with
// or without its value), "host: VERB: unexpected argument X: one file too many" (an operand past
// maxOperands), then the verb's usage (PrintVerbUsage). An onOption that
// refuses a value returns false after saying why itself.
// A verb's command line without the operands it needs (or with one too
// many): "host: VERB: WHY" and the verb's usage on standard error; returns
// the usage status (toolstatus::kUsage).
int VerbUsage(const char* verb, const std::string& why, const char* usage);

// The arguments a verb takes, as the host's usage lists them ("IN OUT.wav
// [--first ...]"; empty for an unknown verb), and that usage line on standard
// error ("usage: host VERB ARGS").
const char* VerbUsageLine(const char* verb);
void PrintVerbUsage(const char* verb);

// The host's own option, which goes before the verb: a verb's arguments name
// it too (its value missing, or its place).
extern const VerbOption kDllOption;

bool ParseVerbArguments(const char* verb, int argc, wchar_t** argv, const std::vector<VerbOption>& options,
                        size_t maxOperands, const std::function<bool(size_t, const std::wstring&)>& onOption,
                        std::vector<std::wstring>* operands);
