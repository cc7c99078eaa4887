// Legacy templates of a render class: the numbered template files beside the
// renderer's DLL (see KvFio_LoadRawLegacyTemplate). The DLL is found through
// the manager that registered the plug-in, so the loader lives with it.
#include <cwchar>

#include "kvfiomanager.h"
#include "kvtemplate_io.h"

namespace {

// "<DLL folder>\Templates\<renderer id>\<index>.tpl" of the class; false when
// it cannot be built or needs MAX_PATH characters or more.
bool LegacyTemplatePath(IKvRenderFileClass* renderClass, long index, wchar_t* path) {
  GUID renderer = {};
  wchar_t id[40];
  if (FAILED(KvFio_GetRendererModulePath(renderClass, path, MAX_PATH)) ||
      FAILED(renderClass->GetRendererGuid(&renderer)) || !StringFromGUID2(renderer, id, 40))
    return false;
  const wchar_t* slash = std::wcsrchr(path, L'\\');
  if (!slash) return false;
  const size_t folder = static_cast<size_t>(slash - path) + 1;
  const size_t room = MAX_PATH - folder;
  // Negative when the name does not fit; `room` when only its terminator does not.
  const int written = _snwprintf(path + folder, room, L"Templates\\%ls\\%ld.tpl", id, index);
  return written >= 0 && static_cast<size_t>(written) < room;
}

}  // namespace

HRESULT KVAPI KvFio_LoadRawLegacyTemplate(IKvRenderFileClass* renderClass, long index, tagKVTEMPLATExV2** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!renderClass || index < 0) return E_INVALIDARG;
  wchar_t path[MAX_PATH];
  if (!LegacyTemplatePath(renderClass, index, path)) return E_UNEXPECTED;
  return KvFio_LoadRawUserTemplate(renderClass, path, out);
}
