// The iTunes-style item list: writer and reader.
#include "metaitunes.h"

#include <algorithm>
#include <new>
#include <vector>
#include <string>

#include "factories.h"
#include "gaplesscomment.h"
#include "id3meta.h"
#include "meta3gpp.h"
#include "metautil.h"
#include "preparewrite.h"
#include "summaryids.h"
#include "textencoding.h"

namespace fileutil {

bool PutiTunesMetaData::Apply() {
  written_ = false;
  failed_ = false;
  try {
    for (IBox* box : boxes_) box->Accept(*this);
  } catch (const std::bad_alloc&) {
    failed_ = true;
  }
  return written_ && !failed_;
}

// The movie's item list receives the set; the items of the written kinds in
// the file's other item lists (a list keyed by a 'keys' table, a meta box in
// moov) take the new values in their places, so that every reader, whichever
// list it reads, shows them.
uint32_t PutiTunesMetaData::Visit(MoovBox& moov) {
  if (!WriteInto(moov) || !ReplaceItems(moov, true)) failed_ = true;
  written_ = true;
  return 0;
}

namespace {

// Items that stand for one value: the two genre forms (a text, or an ID3v1
// genre number) are one, so a written genre replaces either.
uint32_t ItemKind(uint32_t type) { return type == FCC("gnre") ? FCC("\xA9" "gen") : type; }

// The summary value an item holds: its kind, or for a free-form item of the
// item table's namespace and names that name as a summary id; 0 for other
// free-form items, which no summary text has.
uint32_t ItemKey(IBox* item) {
  FreeformItemBox* freeform = dynamic_cast<FreeformItemBox*>(item);
  if (!freeform) return ItemKind(item->GetType().GetValue());
  std::string mean, name;
  for (IBox* child : freeform->Children()) {
    if (MeanBox* m = dynamic_cast<MeanBox*>(child)) mean.assign(m->text_.begin(), m->text_.end());
    if (NameBox* n = dynamic_cast<NameBox*>(child)) name.assign(n->text_.begin(), n->text_.end());
  }
  if (mean != kFreeformNamespace) return 0;
  for (const char* key : {kFreeformKeyA, kFreeformKeyB})
    if (name == key) return FourCC(key).GetValue();
  return 0;
}

}  // namespace

// The data of a track number item ({u16 0, u16 track, u16 total, u16 0}),
// or null.
static const ByteVector* TrackData(IBox* item) {
  TrknItemBox* trkn = dynamic_cast<TrknItemBox*>(item);
  if (!trkn) return nullptr;
  for (IBox* child : trkn->Children())
    if (DataBox0* data = dynamic_cast<DataBox0*>(child)) return &data->payload;
  return nullptr;
}

// True for the movie's own item list: the one a meta box of the item list's
// handler in the movie's user data holds.
static bool IsMovieItemList(MetaBox& meta, bool inUserData) { return inUserData && IsItemListMeta(meta); }

bool PutiTunesMetaData::UpdateExistingItems() {
  MoovBox* moov = FindMoov(boxes_);
  return moov && ReplaceItems(*moov, false);
}

bool PutiTunesMetaData::ReplaceItems(MoovBox& moov, bool otherListsOnly) {
  const ITunesItemTable* table = GetITunesItemTable();
  if (!table) return false;
  try {
    // The texts of the set that have an item form, by the key of that item.
    struct Written {
      uint32_t key;
      uint32_t id;
      const std::wstring* text;
    };
    std::vector<Written> written;
    for (const auto& text : set_.Texts()) {
      IBox* item = table->CreateBox(text.first);
      if (!item) continue;
      const uint32_t key = ItemKey(item);
      delete item;
      if (key != 0) written.push_back({key, text.first, &text.second});
    }
    ForEachTagItemList(moov, [&](IlstBox& ilst, MetaBox& meta, bool inUserData) {
      if (otherListsOnly && IsMovieItemList(meta, inUserData)) return;
      for (IBox*& item : ilst.Children()) {
        const uint32_t key = ItemKey(item);
        auto it = std::find_if(written.begin(), written.end(), [key](const Written& w) { return w.key == key; });
        if (it == written.end()) continue;
        // The id made an item above: none now means memory ran short.
        IBox* fresh = table->CreateBox(it->id);
        if (!fresh) throw std::bad_alloc();
        // A track number keeps the total the item had.
        const ByteVector* track = TrackData(item);
        earlierTrack_ = track ? *track : ByteVector();
        Fill(*fresh, *it->text);
        // A replaced item the reader could not take whole keeps the rewrite
        // from going ahead, as it would had the item stayed.
        if (!IsRebuildable(*item)) ilst.SetIncomplete(true);
        delete item;
        item = fresh;
        // An empty value removes the item.
        if (it->text->empty()) {
          delete item;
          item = nullptr;
        }
      }
      ilst.Children().remove(nullptr);
    });
  } catch (const std::bad_alloc&) {
    filling_ = false;
    return false;
  }
  return true;
}

bool PutiTunesMetaData::WriteInto(MoovBox& moov) {
  const ITunesItemTable* table = GetITunesItemTable();
  if (!table) return false;
  // The new items first, apart from the tree: a set none of whose fields has
  // an item form (a track length, a summary id no item stands for) and no
  // cover leaves the tree as it is, so that the file is not written at all.
  // Ascending 32-bit id value: the map's order.
  IlstBox* fresh = new (std::nothrow) IlstBox();
  if (!fresh) return false;
  struct Holder {
    IlstBox* list = nullptr;
    BoxList items;
    ~Holder() {
      delete list;
      DeleteBoxes(items);
    }
  } holder;
  holder.list = fresh;
  // The kinds the movie's item list holds, and those only another list of
  // the user data holds (AtomicParsley's items in a list keyed by a 'keys'
  // table, where every reader reads them): a kind of the second sort takes
  // its new value in that list's place (see ReplaceItems), and the movie's
  // list receives none, so that no second list holds the field. A track
  // number keeps the total of the first such item.
  std::vector<uint32_t> movieKinds, userDataKinds;
  earlierTrack_.clear();
  ForEachTagItemList(moov, [&](IlstBox& ilst, MetaBox& meta, bool inUserData) {
    for (IBox* item : ilst.Children()) {
      if (const ByteVector* track = TrackData(item); track && earlierTrack_.empty()) earlierTrack_ = *track;
      if (IsMovieItemList(meta, inUserData))
        movieKinds.push_back(ItemKey(item));
      else if (inUserData)
        userDataKinds.push_back(ItemKey(item));
    }
  });
  auto heldElsewhere = [&](uint32_t key) {
    return key != 0 && std::find(movieKinds.begin(), movieKinds.end(), key) == movieKinds.end() &&
           std::find(userDataKinds.begin(), userDataKinds.end(), key) != userDataKinds.end();
  };
  std::vector<IBox*> emptied;
  for (const auto& text : set_.Texts()) {
    IBox* item = table->CreateBox(text.first);
    if (!item) continue;
    if (heldElsewhere(ItemKey(item))) {
      delete item;
      continue;
    }
    fresh->AddChild(item);
    Fill(*item, text.second);
    if (text.second.empty()) emptied.push_back(item);
  }
  WriteCover(*fresh);
  if (fresh->Children().empty()) return true;

  // The movie's own user data: a track's user data never receives the list.
  UdtaBox* udta = FindMovieUdta(moov);
  // Removals alone from a file without such a list change nothing either.
  const bool removalsOnly = fresh->Children().size() == emptied.size();
  if (removalsOnly) {
    bool any = false;
    if (udta)
      for (IBox* child : udta->Children())
        if (MetaBox* old = dynamic_cast<MetaBox*>(child); old && IsItemListMeta(*old)) any = true;
    if (!any) return true;
  }
  if (!udta) {
    udta = new (std::nothrow) UdtaBox();
    if (!udta) return false;
    moov.AddChild(udta);
  }
  // The iTunes-style meta box stays, with its handler box as it is: the first
  // of them receives the list, and the items of every earlier list are taken
  // out (those of a later meta box of that style with it, which goes). The
  // gapless comment (it describes the audio, not the tags) and every item the
  // written set does not replace stay (see KeepEarlierItems). Meta boxes of
  // other handlers (a QuickTime 'keys' list, an ID3v2 tag) stay as they are.
  // A meta box that the reader could not take whole (a box of its item list
  // with a size of 0 or one past its parent) passes its mark on to the one
  // kept: the rewrite then refuses the tree instead of writing a list
  // without the items it could not parse.
  BoxList& earlier = holder.items;
  MetaBox* meta = nullptr;
  bool damaged = false;
  bool otherListAfter = false;
  BoxList& children = udta->Children();
  for (auto it = children.begin(); it != children.end();) {
    MetaBox* old = dynamic_cast<MetaBox*>(*it);
    if (old && meta && !IsItemListMeta(*old)) otherListAfter = true;
    if (!old || !IsItemListMeta(*old)) {
      ++it;
      continue;
    }
    if (!IsRebuildable(*old)) damaged = true;
    TakeItems(*old, earlier);
    if (!meta) {
      meta = old;
      ++it;
    } else {
      delete *it;
      it = children.erase(it);
    }
  }
  KeepLastGaplessComment(earlier);
  if (!meta) {
    meta = NewMetaBox(FourCC(FCC("mdir")));
    if (!meta) return false;
    udta->AddChild(meta);
  } else if (otherListAfter && !removalsOnly) {
    // Readers take the last value a field is given: the written items come
    // after another list of the file's tags (a 'keys' list).
    children.remove(meta);
    udta->AddChild(meta);
  }
  if (damaged) meta->SetIncomplete(true);
  // Its first item list receives the items; its other item lists (emptied
  // above) go.
  IlstBox* ilst = nullptr;
  BoxList& parts = meta->Children();
  for (auto it = parts.begin(); it != parts.end();) {
    IlstBox* list = dynamic_cast<IlstBox*>(*it);
    if (list && !ilst) {
      ilst = list;
    } else if (list) {
      delete *it;
      it = parts.erase(it);
      continue;
    }
    ++it;
  }
  if (!ilst) {
    meta->AddChild(fresh);
    holder.list = nullptr;
    ilst = fresh;
  } else {
    ilst->Children().splice(ilst->Children().end(), fresh->Children());
  }
  KeepEarlierItems(*ilst, earlier);
  // An empty value removes the item: it stood in the list only to keep the
  // earlier item of its kind out.
  for (IBox* item : emptied) {
    ilst->Children().remove(item);
    delete item;
  }
  MoveCoversLast(*ilst);
  return true;
}

// Gives a new item of the item table `text`: its data box takes it in the
// item's form (text, track number, genre).
void PutiTunesMetaData::Fill(IBox& item, const std::wstring& text) {
  text_ = text;
  filling_ = true;
  item.Accept(*this);
  filling_ = false;
  text_.clear();
}

// Of the gapless comments of the item lists about to go, the last stays (in
// its place among the earlier items); the others are deleted.
void PutiTunesMetaData::KeepLastGaplessComment(BoxList& earlier) {
  auto last = earlier.end();
  for (auto it = earlier.begin(); it != earlier.end(); ++it)
    if (IsGaplessComment(*it)) last = it;
  for (auto it = earlier.begin(); it != earlier.end();) {
    if (it != last && IsGaplessComment(*it)) {
      delete *it;
      it = earlier.erase(it);
    } else {
      ++it;
    }
  }
}

// A player of the ffmpeg family makes a stream of the cover picture when it
// meets the 'covr' item and gives a gapless comment it meets later to that
// stream instead of the audio (whose start then keeps the encoder's delay):
// the cover, written or kept, goes after every other item, which keep their
// order.
void PutiTunesMetaData::MoveCoversLast(IlstBox& ilst) {
  BoxList& items = ilst.Children();
  BoxList covers;
  for (auto it = items.begin(); it != items.end();) {
    if ((*it)->GetType() == FourCC(FCC("covr"))) {
      covers.push_back(*it);
      it = items.erase(it);
    } else {
      ++it;
    }
  }
  items.splice(items.end(), covers);
}

// Moves the items of a meta box's item lists to `items`.
void PutiTunesMetaData::TakeItems(MetaBox& meta, BoxList& items) {
  for (IBox* child : meta.Children()) {
    IlstBox* ilst = dynamic_cast<IlstBox*>(child);
    if (!ilst) continue;
    for (IBox* item : ilst->Children()) items.push_back(item);
    ilst->Children().clear();
  }
}

// Writing tags into a file changes the values the set holds and nothing else:
// an earlier item of a kind the new list does not hold (a cover when the set
// has none, a composer, a description, a freeform item such as the gapless
// comment...) is moved over unchanged, in its old order, after the new items.
// An earlier item of a kind the new list holds is dropped, and of several
// earlier items of one kind the first stays.
void PutiTunesMetaData::KeepEarlierItems(IlstBox& ilst, BoxList& earlier) {
  std::vector<uint32_t> written;
  for (IBox* item : ilst.Children()) written.push_back(ItemKind(item->GetType().GetValue()));
  std::vector<uint32_t> moved;
  for (auto it = earlier.begin(); it != earlier.end();) {
    const uint32_t kind = ItemKind((*it)->GetType().GetValue());
    const bool freeform = kind == FCC("----");
    const bool replaced = std::find(written.begin(), written.end(), kind) != written.end();
    const bool repeated = std::find(moved.begin(), moved.end(), kind) != moved.end();
    if (freeform || (!replaced && !repeated)) {
      ilst.AddChild(*it);
      moved.push_back(kind);
      it = earlier.erase(it);
    } else {
      ++it;
    }
  }
}

uint32_t PutiTunesMetaData::Visit(TrknItemBox& box) {
  if (!filling_) return 0;
  trackData_ = nullptr;
  VisitChildren(box.Children());
  if (trackData_) {
    // u16 0, u16 track number (big-endian), u16 total, u16 0: the total (and
    // any bytes after) as the earlier item had them.
    if (earlierTrack_.size() >= 8)
      trackData_->payload = earlierTrack_;
    else
      trackData_->payload.assign(8, 0);
    PutBE16(trackData_->payload.data() + 2, uint16_t(ParseLeadingNumber(text_, 0xFFFF)));
  }
  trackData_ = nullptr;
  return 0;
}

uint32_t PutiTunesMetaData::Visit(DataBox0& box) {
  if (!filling_) return 0;
  trackData_ = &box;
  return 0;
}

uint32_t PutiTunesMetaData::Visit(DataBox1& box) {
  if (!filling_) return 0;
  std::string bytes = WStringToMultiByte(text_, kCodePageUtf8);
  box.payload.assign(bytes.begin(), bytes.end());
  return 0;
}

uint32_t PutiTunesMetaData::Visit(DataBox3& box) {
  if (!filling_) return 0;
  std::string bytes = WStringToMultiByte(text_, kCodePageMacintosh);
  box.payload.assign(bytes.begin(), bytes.end());
  return 0;
}

// The picture MIME types that have a cover form; compared exactly.
static bool HasCoverForm(const std::wstring& mime) {
  return mime == L"image/jpeg" || mime == L"image/jpg" || mime == L"image/png" || mime == L"image/bmp";
}

void PutiTunesMetaData::WriteCover(IlstBox& ilst) {
  const PictureMap& pictures = set_.Pictures();
  if (pictures.empty()) return;
  // The front cover (type 0 here, as the reader stores covers), else type 3,
  // else the lowest type.
  auto it = pictures.find(0);
  if (it == pictures.end()) it = pictures.find(3);
  if (it == pictures.end()) it = pictures.begin();
  const PictureRecord& picture = it->second;
  const MimeDataBoxTable* table = GetMimeDataBoxTable();
  if (!table || !HasCoverForm(picture.mimeType)) return;
  IDataBox* data = table->CreateBox(picture.mimeType);
  if (!data) return;
  CovrBox* covr = new (std::nothrow) CovrBox();
  if (!covr) {
    delete data->GetBox();
    return;
  }
  ilst.AddChild(covr);
  covr->AddChild(data->GetBox());
  data->Data() = picture.data;
}

// ---------------------------------------------------------------------------
// Reader

void GetiTunesMetaData::Apply() {
  currentId_ = 0;
  typeZero_ = nullptr;
  audioEntrySeen_ = false;
  for (IBox* box : boxes_) box->Accept(*this);
}

uint32_t GetiTunesMetaData::Visit(DataBox0& box) {
  typeZero_ = &box;
  return 0;
}

// A text that ends up empty is not stored: it would keep a later reader's text out.
uint32_t GetiTunesMetaData::Visit(DataBox1& box) {
  if (box.payload.empty() || currentId_ == 0 || currentId_ == FCC("covr")) return 0;
  std::wstring text;
  Utf8ToWide(box.payload.data(), box.payload.size(), text);
  TrimTrailingNuls(text);
  if (!text.empty()) set_.SetSummaryText(currentId_, text);
  return 0;
}

uint32_t GetiTunesMetaData::Visit(DataBox3& box) {
  if (box.payload.empty() || currentId_ == 0 || currentId_ == FCC("covr")) return 0;
  std::wstring text = MultiByteToWString(reinterpret_cast<const char*>(box.payload.data()), box.payload.size(),
                                         kCodePageMacintosh);
  if (!text.empty()) set_.SetSummaryText(currentId_, text);
  return 0;
}

// The track number is bytes 2-3 of the payload {u16 0, u16 track, u16 total, u16 0}.
uint32_t GetiTunesMetaData::Visit(TrknItemBox& box) {
  typeZero_ = nullptr;
  currentId_ = 0;
  VisitChildren(box.Children());
  if (typeZero_ && typeZero_->payload.size() >= 4)
    set_.SetSummaryText(FCC("TRCK"), std::to_wstring(GetBE16(typeZero_->payload.data() + 2)));
  typeZero_ = nullptr;
  return 0;
}

// The genre number (ID3v1 index + 1) is a big-endian u16; a one-byte payload is the number itself.
uint32_t GetiTunesMetaData::Visit(GnreItemBox& box) {
  typeZero_ = nullptr;
  currentId_ = 0;
  VisitChildren(box.Children());
  if (typeZero_ && !typeZero_->payload.empty()) {
    const ByteVector& p = typeZero_->payload;
    uint32_t number = p.size() >= 2 ? GetBE16(p.data()) : p[0];
    std::wstring name = id3meta::Id3v1GenreName(number);
    if (!name.empty()) set_.SetSummaryText(FCC("IGNR"), name);
  }
  typeZero_ = nullptr;
  return 0;
}

uint32_t GetiTunesMetaData::Cover(const ByteVector& payload, const wchar_t* mimeType) {
  if (currentId_ != FCC("covr")) return 0;
  PictureRecord picture;
  picture.type = 0;
  picture.mimeType = mimeType;
  picture.data = payload;
  set_.AddPicture(picture);
  return 0;
}

uint32_t GetiTunesMetaData::Visit(FreeformItemBox& box) {
  mean_.clear();
  name_.clear();
  currentId_ = 0;
  VisitChildren(box.Children());
  mean_.clear();
  name_.clear();
  currentId_ = 0;
  return 0;
}

uint32_t GetiTunesMetaData::Visit(MeanBox& box) {
  mean_.assign(box.text_.begin(), box.text_.end());
  FreeformKey();
  return 0;
}

uint32_t GetiTunesMetaData::Visit(NameBox& box) {
  name_.assign(box.text_.begin(), box.text_.end());
  FreeformKey();
  return 0;
}

// The free-form rows of the item table: the namespace and a key that is also the summary id.
void GetiTunesMetaData::FreeformKey() {
  if (mean_.empty() || name_.empty()) return;
  currentId_ = 0;
  if (mean_ != kFreeformNamespace) return;
  for (const char* key : {kFreeformKeyA, kFreeformKeyB})
    if (name_ == key) currentId_ = FourCC(key).GetValue();
}

uint32_t GetiTunesMetaData::Visit(Mpeg4AudioSampleEntry& box) {
  audioEntrySeen_ = true;
  return BoxVisitor::Visit(box);
}

uint32_t GetiTunesMetaData::Visit(MediaHeaderBox& box) {
  if (!audioEntrySeen_) return 0;
  audioEntrySeen_ = false;
  // A time scale of 0 gives no length.
  if (box.timescale != 0) set_.SetSummaryText(FCC("TLEN"), std::to_wstring(box.duration * 1000 / box.timescale));
  return 0;
}

// The media header of another track never gives this track's length.
uint32_t GetiTunesMetaData::Visit(TrakBox& box) {
  BoxVisitor::Visit(box);
  audioEntrySeen_ = false;
  return 0;
}

bool UsesITunesTags(const std::wstring& path) {
  std::wstring ext = GetFileExtension(path);
  if (ext.size() != 3) return false;
  for (wchar_t& c : ext)
    if (c >= L'A' && c <= L'Z') c = wchar_t(c - L'A' + L'a');
  return ext == L"m4a" || ext == L"m4v" || ext == L"m4b" || ext == L"m4p";
}

}  // namespace fileutil
