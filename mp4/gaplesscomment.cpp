// The gapless-playback comment.
#include "gaplesscomment.h"

#include <cstdio>
#include <new>

#include "factories.h"

namespace fileutil {

const char kGaplessCommentName[9] = "iTunSMPB";

std::string GaplessCommentText(uint64_t priming, uint64_t padding, uint64_t length) {
  char text[160];
  // Eleven eight-digit fields and one sixteen-digit field come to 116 characters, which fits the
  // buffer. Priming and padding keep only their low 32 bits; for example, a priming of 2112 prints
  // as " 00000840".
  std::snprintf(text, sizeof text, " %08X %08X %08X %016llX %08X %08X %08X %08X %08X %08X %08X %08X", 0u,
                unsigned(priming), unsigned(padding), static_cast<unsigned long long>(length), 0u, 0u, 0u, 0u, 0u,
                0u, 0u, 0u);
  return text;
}

namespace {

// The last child of `parent` that is a `T`, or a new one appended to it.
template <class T, class Parent>
T* FindOrAdd(Parent& parent) {
  T* found = nullptr;
  for (IBox* box : parent.Children())
    if (T* t = dynamic_cast<T*>(box)) found = t;
  if (found) return found;
  // When allocation fails, null is returned and the parent is left unchanged.
  found = new (std::nothrow) T();
  if (found) parent.AddChild(found);
  return found;
}

}  // namespace

bool IsGaplessComment(IBox* box) {
  FreeformItemBox* item = dynamic_cast<FreeformItemBox*>(box);
  if (!item) return false;
  // Each flag follows the last mean or name child seen.
  bool mean = false, name = false;
  for (IBox* child : item->Children()) {
    if (MeanBox* m = dynamic_cast<MeanBox*>(child))
      mean = std::string(m->text_.begin(), m->text_.end()) == kFreeformNamespace;
    if (NameBox* n = dynamic_cast<NameBox*>(child))
      name = std::string(n->text_.begin(), n->text_.end()) == kGaplessCommentName;
  }
  return mean && name;
}

bool PutGaplessCommentItem(BoxList& boxes, IBox* item) {
  if (!item) return false;
  MoovBox* moov = nullptr;
  for (IBox* box : boxes)
    if (MoovBox* m = dynamic_cast<MoovBox*>(box)) moov = m;
  UdtaBox* udta = moov ? FindOrAdd<UdtaBox>(*moov) : nullptr;
  MetaBox* meta = nullptr;
  if (udta) {
    for (IBox* box : udta->Children())
      if (MetaBox* m = dynamic_cast<MetaBox*>(box); m && IsItemListMeta(*m)) meta = m;
    if (!meta) {
      meta = NewMetaBox(FourCC(FCC("mdir")));
      if (meta) udta->AddChild(meta);
    }
  }
  // Any failed step along moov/udta/meta/ilst leaves ilst null, and the caller's item is then
  // freed.
  IlstBox* ilst = meta && MakeItemListReadable(*meta) ? FindOrAdd<IlstBox>(*meta) : nullptr;
  if (!ilst) {
    delete item;
    return false;
  }
  BoxList& items = ilst->Children();
  // Every existing gapless comment is deleted, and erase hands back the next iterator, so none is
  // skipped.
  for (auto it = items.begin(); it != items.end();) {
    if (IsGaplessComment(*it)) {
      delete *it;
      it = items.erase(it);
    } else {
      ++it;
    }
  }
  // Added only after the removals, so this item ends up as the list's sole gapless comment.
  ilst->AddChild(item);
  return true;
}

bool PutGaplessComment(BoxList& boxes, uint64_t priming, uint64_t padding, uint64_t length) {
  FreeformItemBox* item = new (std::nothrow) FreeformItemBox();
  MeanBox* mean = new (std::nothrow) MeanBox(kFreeformNamespace);
  NameBox* name = new (std::nothrow) NameBox(kGaplessCommentName);
  DataBox1* data = new (std::nothrow) DataBox1();
  // Deleting null does nothing, so the boxes that were made are freed and no leak remains.
  if (!item || !mean || !name || !data) {
    delete item;
    delete mean;
    delete name;
    delete data;
    return false;
  }
  const std::string text = GaplessCommentText(priming, padding, length);
  data->payload.assign(text.begin(), text.end());
  item->AddChild(mean);
  item->AddChild(name);
  item->AddChild(data);
  // Ownership of item passes to PutGaplessCommentItem here.
  return PutGaplessCommentItem(boxes, item);
}

IBox* FindGaplessComment(BoxList& boxes) {
  IBox* found = nullptr;
  for (IBox* box : boxes)
    if (MoovBox* moov = dynamic_cast<MoovBox*>(box))
      ForEachItemList(*moov, [&found](IlstBox& ilst) {
        for (IBox* item : ilst.Children())
          if (!found && IsGaplessComment(item)) found = item;
      });
  return found;
}

}  // namespace fileutil
