// The stand-in host's verbs. Each verb drives the plug-in only through its
// class object and interfaces and prints what it found; it returns the
// process exit code, from the table every tool shares (toolstatus.h: 1 the
// command line, 2 the input refused, 3 the input damaged or cut, 4 the output
// not written, 5 the plug-in failed). Each reads its arguments through
// ParseVerbArguments (host_args.h).
#pragma once

#include "host_meta.h"
#include "plugin_module.h"

// The renderer's id, as the file-IO manager learns it when it discovers the
// module: the first item of the plug-in info object that offers rendering.
HRESULT FindRendererId(PluginModule& plugin, GUID* rendererId);

struct HostVerb {
  const wchar_t* name;
  const char* usage;  // arguments after the verb
  const char* help;
  int (*run)(PluginModule& plugin, int argc, wchar_t** argv);  // argv: the verb's own arguments
};

// info: the plug-in info items (IKvUnsharedFIOPluginInfo).
int RunInfoVerb(PluginModule& plugin, int argc, wchar_t** argv);

// read: opens a file through the reader, prints the stream's format, sample
// count and duration, writes the decoded samples to a 16-bit WAV.
int RunReadVerb(PluginModule& plugin, int argc, wchar_t** argv);

// render: renders a WAV file through the render class with template N
// (default 0) into an MP4 file, handing the renderer the --tag fields as the
// host's metadata.
int RunRenderVerb(PluginModule& plugin, int argc, wchar_t** argv);

// tags: prints what the reader's read-metadata object answers for a file: the
// summary fields, the markers and the project link.
int RunTagsVerb(PluginModule& plugin, int argc, wchar_t** argv);

// The summary fields of a file as the reader's read-metadata object answers
// them (none when it has no summary stream).
HRESULT ReadSummaryFields(PluginModule& plugin, const wchar_t* path, SummaryFields& fields);

// The fields of `tags` a file named as `path` is (by its ending, which
// chooses its kind of tags) would not keep, judged by a render of them with
// template 0 into a scratch file of that kind (in a ScratchFolder, removed
// after) and its read-back, as "render"
// judges its fields before it renders. S_OK with *kept set, else the failure
// of the scratch render.
HRESULT ProbeHeldFields(PluginModule& plugin, IKvRenderFileClass* cls, const std::wstring& path,
                        const SummaryFields& tags, FieldsKept* kept);

// tag: writes --tag fields into an existing file through the render file's
// metadata writer (WriteMetadata without a render).
int RunTagVerb(PluginModule& plugin, int argc, wchar_t** argv);
