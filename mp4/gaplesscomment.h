// The gapless-playback comment that players of the iTunes family read from an
// item list, written by the audio file writer; a tag write keeps every one a
// file holds as it stands.
#pragma once

#include <cstdint>
#include <string>

#include "boxes.h"

namespace fileutil {

// The gapless-playback comment of the iTunes player family: a free-form item
// (mean "com.apple.iTunes", name "iTunSMPB") whose text gives, in hexadecimal,
// the priming samples, the padding samples after the presented part and the
// presented length. Players of that family read it instead of an edit list.
extern const char kGaplessCommentName[9];

// The comment's text: twelve space-led upper-case hexadecimal fields, the
// second to fourth of them priming, padding and length (16 digits).
std::string GaplessCommentText(uint64_t priming, uint64_t padding, uint64_t length);

// Puts the comment into the movie's user data item list (moov/udta/meta with
// its 'mdir' handler/ilst), made where missing; an earlier comment is
// replaced. False when `boxes` has no moov or memory ran short.
bool PutGaplessComment(BoxList& boxes, uint64_t priming, uint64_t padding, uint64_t length);

// Puts `item`, a gapless comment (e.g. a copy of another file's), into the
// movie's user data item list, made where missing; an earlier comment is
// replaced. Takes `item` over (deleted when it cannot be put). False when
// `boxes` has no moov or memory ran short.
bool PutGaplessCommentItem(BoxList& boxes, IBox* item);

// True for an item-list entry that is the gapless comment.
bool IsGaplessComment(IBox* box);

// The gapless comment of the movie's item list (moov/udta/meta/ilst), or null.
IBox* FindGaplessComment(BoxList& boxes);

// Calls `f` with each iTunes-style item list of the movie's user data
// (moov/udta/meta/ilst, IsItemListMeta), in file order; a track's user data
// and a list keyed by a 'keys' table are not looked into.
template <class F>
void ForEachItemList(MoovBox& moov, F f) {
  for (IBox* a : moov.Children())
    if (UdtaBox* udta = dynamic_cast<UdtaBox*>(a))
      for (IBox* b : udta->Children())
        if (MetaBox* meta = dynamic_cast<MetaBox*>(b); meta && IsItemListMeta(*meta))
          for (IBox* c : meta->Children())
            if (IlstBox* ilst = dynamic_cast<IlstBox*>(c)) f(*ilst);
}

}  // namespace fileutil
