#include "host_fault.h"

#include <cstdio>

#include "host_output.h"
#include "toolfiles.h"

std::string DetailsCause(PluginModule& plugin) {
  std::string text = ToUtf8(plugin.ErrorDetails());
  text = text.substr(0, text.find_first_of("\r\n"));
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  // The file's name, quoted, and the words before it: a name holds no quote.
  const size_t named = text.find("\": ");
  if (named != std::string::npos && text.find('"') < named) text.erase(0, named + 3);
  // The code a render's details end with: the first line gives it.
  const size_t code = text.rfind(" (error 0x");
  if (code != std::string::npos && text.back() == ')') text.erase(code);
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z')
    text[0] = char(text[0] - 'A' + 'a');
  return text;
}

std::string ResultWords(HRESULT hr) {
  // A module asked for a class it does not have: another DLL than the
  // plug-in (--dll).
  if (hr == CLASS_E_CLASSNOTAVAILABLE) return "the module has no such class: it is not the plug-in";
  const std::string text = toolfiles::ResultText(hr);
  const size_t code = text.rfind(" (0x");
  return text.compare(0, 2, "0x") == 0 || code == std::string::npos ? std::string() : text.substr(0, code);
}

void ReportFault(PluginModule& plugin, const char* verb, const std::string& subject, HRESULT hr,
                 const std::string& cause, FaultDetails details) {
  std::string words = cause.empty() ? DetailsCause(plugin) : cause;
  if (words.empty()) words = ResultWords(hr);
  if (words.empty()) words = "the plug-in gave no cause";
  std::fprintf(stderr, "host: %s: %s%s%s (%s)\n", verb, subject.c_str(), subject.empty() ? "" : ": ", words.c_str(),
               FormatResult(hr).c_str());
  if (details == FaultDetails::kAlsoWhole) {
    std::string text = ToUtf8(plugin.ErrorDetails());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) std::fprintf(stderr, "host: error handler: %s\n", text.c_str());
  }
}
