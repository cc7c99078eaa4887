// The iTunes-style item list: writer and reader.
#include "metaitunes.h"

#include <algorithm>
#include <new>
#include <vector>
#include <string>

#include "boxtree.h"
#include "factories.h"
#include "gaplesscomment.h"
#include "id3meta.h"
#include "meta3gpp.h"
#include "metautil.h"
#include "preparewrite.h"
#include "summaryids.h"
#include "textencoding.h"

namespace fileutil {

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

// Calls `f(ilst)` with every item list of the tree, in file order, wherever
// the tag reader finds one (GetiTunesMetaData walks the whole tree): the
// movie's user data and a meta box in moov, whatever their handler
// (AtomicParsley adds items to a list keyed by a 'keys' table), a track's
// user data, a file-level meta box.
template <class F>
void ForEachItemListInTree(BoxList& boxes, F f) {
  for (IBox* box : boxes) {
    if (IlstBox* ilst = dynamic_cast<IlstBox*>(box)) {
      f(*ilst);
    } else if (BoxList* children = ChildrenOf(*box)) {
      ForEachItemListInTree(*children, f);
    }
  }
}

// The movie's first user data box (the one a reader that reads one list
// looks into), made at the end of moov when it has none; null when memory
// ran short.
UdtaBox* FirstMovieUdta(MoovBox& moov) {
  for (IBox* box : moov.Children())
    if (UdtaBox* udta = dynamic_cast<UdtaBox*>(box)) return udta;
  UdtaBox* udta = new (std::nothrow) UdtaBox();
  if (udta) moov.AddChild(udta);
  return udta;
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

IlstBox* MovieItemList(MoovBox& moov) {
  UdtaBox* udta = FirstMovieUdta(moov);
  if (!udta) return nullptr;
  BoxList& children = udta->Children();
  auto first = children.begin();
  while (first != children.end() && !dynamic_cast<MetaBox*>(*first)) ++first;
  MetaBox* meta = first != children.end() ? static_cast<MetaBox*>(*first) : nullptr;
  if (meta)
    for (IBox* child : meta->Children())
      if (IlstBox* ilst = dynamic_cast<IlstBox*>(child)) return ilst;
  if (!meta || !IsItemListMeta(*meta)) {
    meta = NewMetaBox(FourCC(FCC("mdir")));
    if (!meta) return nullptr;
    children.insert(first, meta);
  }
  IlstBox* ilst = new (std::nothrow) IlstBox();
  if (ilst) meta->AddChild(ilst);
  return ilst;
}

bool PutiTunesMetaData::Apply() {
  MoovBox* moov = FindMoov(boxes_);
  if (!moov) return false;
  std::vector<uint32_t> held;
  if (!ReplaceItems(&held)) return false;
  // The fields no list holds, and the cover: new items of the movie's list.
  MetaDataSet rest;
  try {
    const ITunesItemTable* table = GetITunesItemTable();
    for (const auto& text : set_.Texts()) {
      IBox* item = table ? table->CreateBox(text.first) : nullptr;
      const uint32_t key = item ? ItemKey(item) : 0;
      delete item;
      if (std::find(held.begin(), held.end(), key) == held.end()) rest.SetSummaryText(text.first, text.second);
    }
    for (const auto& picture : set_.Pictures()) rest.AddPicture(picture.second);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return PutiTunesMetaData(rest, boxes_).AddItems();
}

bool PutiTunesMetaData::UpdateExistingItems() {
  MoovBox* moov = FindMoov(boxes_);
  return moov && ReplaceItems(nullptr);
}

bool PutiTunesMetaData::ReplaceItems(std::vector<uint32_t>* held) {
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
    ForEachItemListInTree(boxes_, [&](IlstBox& ilst) {
      for (IBox*& item : ilst.Children()) {
        const uint32_t key = ItemKey(item);
        auto it = std::find_if(written.begin(), written.end(), [key](const Written& w) { return w.key == key; });
        if (it == written.end()) continue;
        if (held) held->push_back(key);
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

bool PutiTunesMetaData::AddItems() {
  MoovBox* moov = FindMoov(boxes_);
  const ITunesItemTable* table = GetITunesItemTable();
  if (!moov || !table) return false;
  // The new items first, apart from the tree: a set none of whose fields has
  // an item form (a track length, a summary id no item stands for) and no
  // cover leaves the tree as it is, so that the file is not written at all.
  // Ascending 32-bit id value: the map's order. An empty value adds nothing.
  IlstBox fresh;
  struct Holder {
    IlstBox& list;
    ~Holder() { DeleteBoxes(list.Children()); }
  } holder{fresh};
  earlierTrack_.clear();
  try {
    for (const auto& text : set_.Texts()) {
      if (text.second.empty()) continue;
      IBox* item = table->CreateBox(text.first);
      if (!item) continue;
      fresh.AddChild(item);
      Fill(*item, text.second);
    }
  } catch (const std::bad_alloc&) {
    filling_ = false;
    return false;
  }
  WriteCover(fresh);
  if (fresh.Children().empty()) return true;
  IlstBox* ilst = MovieItemList(*moov);
  if (!ilst) return false;
  BoxList& items = ilst->Children();
  // A written cover replaces the list's covers and comes last; the new texts
  // go before the list's first cover: a player of the ffmpeg family makes a
  // stream of the cover picture when it meets the 'covr' item and gives a
  // gapless comment it meets later to that stream instead of the audio (whose
  // start then keeps the encoder's delay). Every item the list had keeps its
  // place.
  BoxList texts, covers;
  for (IBox* item : fresh.Children()) (item->GetType() == FourCC(FCC("covr")) ? covers : texts).push_back(item);
  fresh.Children().clear();
  if (!covers.empty()) {
    for (auto it = items.begin(); it != items.end();) {
      if ((*it)->GetType() == FourCC(FCC("covr"))) {
        delete *it;
        it = items.erase(it);
      } else {
        ++it;
      }
    }
  }
  auto firstCover = std::find_if(items.begin(), items.end(),
                                 [](IBox* item) { return item->GetType() == FourCC(FCC("covr")); });
  items.splice(firstCover, texts);
  items.splice(items.end(), covers);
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
