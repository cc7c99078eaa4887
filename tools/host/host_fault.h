// The one way the stand-in host reports a failed call of the plug-in: every
// verb's refusal begins with a line that names the cause, never a bare code.
#pragma once

#include <windows.h>

#include <string>

#include "plugin_module.h"

// The cause the plug-in's error handler holds for the last failure, as the
// words of a first line: its first entry without the file's name and what
// stands before it ("\"x.m4a\": ", "Tags are not written into \"x.m4a\": ",
// "Writing \"x.m4a\": "), without the code it ends with ("(error 0x...)")
// and the final full stop, a capital first letter made small; empty when
// the handler holds nothing.
std::string DetailsCause(PluginModule& plugin);

// The words of a result without its code ("the disk is full" for
// 0x80070070, and a class the module does not have); empty for a code that
// has no words (0x8004E000, E_FAIL).
std::string ResultWords(HRESULT hr);

// Whether the error handler's details go on a line of their own after the
// first ("host: error handler: ..."), where they name more than the cause
// (the file, the box), as for a write.
enum class FaultDetails { kFirstLineOnly, kAlsoWhole };

// Prints a failed call on standard error. Its first line is "host: VERB:
// SUBJECT: CAUSE (CODE)": the cause is `cause`, else the one the plug-in's
// error handler holds (DetailsCause), else the result's words, else "the
// plug-in gave no cause"; CODE is the result. With kAlsoWhole the error
// handler's details follow whole on a line of their own.
void ReportFault(PluginModule& plugin, const char* verb, const std::string& subject, HRESULT hr,
                 const std::string& cause, FaultDetails details = FaultDetails::kFirstLineOnly);
