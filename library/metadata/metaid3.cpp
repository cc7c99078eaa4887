// ID3v2 tags in MP4 files: writer, builder and reader.
#include "metaid3.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <vector>

#include "boxtree.h"
#include "kvguid.h"
#include "kvbyteorder.h"
#include "meta3gpp.h"
#include "metaplaces.h"
#include "metautil.h"
#include "summaryids.h"
#include "textencoding.h"

namespace id3meta {

void CreateVisitor::Visit(TextFrame& frame) { frame.text = text; }
void CreateVisitor::Visit(UserTextFrame& frame) { frame.value = text; }
void CreateVisitor::Visit(CommentFrame& frame) { frame.text = text; }
void CreateVisitor::Visit(UniqueFileIdFrame& frame) {
  std::string bytes;
  fileutil::WideToLatin1(text, bytes);
  frame.identifier.assign(bytes.begin(), bytes.end());
}
void CreateVisitor::Visit(PictureFrame& frame) { frame.picture = picture; }
void CreateVisitor::Visit(GeneralObjectFrame& frame) { frame.item = item; }

// An empty text is not stored: it would keep a later reader's text out.
void CollectVisitor::Store(uint32_t id, const std::wstring& text) {
  if (!text.empty()) set_.SetSummaryText(id, text);
}
void CollectVisitor::Visit(TextFrame& frame) {
  const uint32_t id = frame.GetHeader().hostId;
  Store(id, trackAsNumber_ && id == fileutil::kSummaryTrack ? fileutil::TrackNumberOf(frame.text) : frame.text);
}
void CollectVisitor::Visit(CommentFrame& frame) { Store(frame.GetHeader().hostId, frame.text); }
void CollectVisitor::Visit(UserTextFrame& frame) {
  const IdTable* table = GetUserTextIdTable();
  if (table) Store(table->Find(frame.description), frame.value);
}
void CollectVisitor::Visit(UniqueFileIdFrame& frame) {
  const IdTable* table = GetUniqueFileIdTable();
  if (!table) return;
  std::wstring text;
  fileutil::Latin1ToWide(frame.identifier.data(), frame.identifier.size(), text);
  Store(table->Find(frame.owner), text);
}
void CollectVisitor::Visit(PictureFrame& frame) { set_.AddPicture(frame.picture); }
void CollectVisitor::Visit(GeneralObjectFrame& frame) { set_.AddGenericItem(frame.item); }

}  // namespace id3meta

namespace fileutil {

const GUID kRiff64SummaryListGuid = {0x925F94BC, 0x525A, 0x11D2, {0x86, 0xDC, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};


namespace {

const uint8_t kTagEncoding = 1;  // UTF-16 with byte-order mark

// Appends frames while the tag can still state its size.
class TagBuilder {
 public:
  explicit TagBuilder(id3meta::Header& tag) : tag_(tag) {}
  void Add(id3meta::Frame* frame) {
    uint64_t bytes = uint64_t(frame->PayloadSize()) + frame->GetHeader().headerSize;
    if (total_ + bytes > id3meta::kMaxSyncsafe) {
      delete frame;
      return;
    }
    total_ += bytes;
    tag_.AddFrame(frame);
  }

 private:
  id3meta::Header& tag_;
  uint64_t total_ = 0;
};

template <class T>
T* NewFrame(id3meta::Header& tag, const char (&id)[5]) {
  id3meta::Frame* f = tag.GetFactory().CreateFrame(FCC(id));
  T* typed = dynamic_cast<T*>(f);
  if (!typed) delete f;
  return typed;
}

}  // namespace

id3meta::Header* BuildId3v2Tag(const MetaDataSet& set) {
  id3meta::Header* tag = id3meta::CreateTag(3);
  if (!tag) return nullptr;
  try {
    TagBuilder builder(*tag);
    id3meta::CreateVisitor filler(set);
    for (const auto& text : set.Texts()) {
      id3meta::Frame* frame = tag->GetFactory().FindByHostId(text.first);
      if (!frame) continue;
      frame->SetEncoding(kTagEncoding);
      filler.text = text.second;
      frame->Accept(filler);
      builder.Add(frame);
    }
    for (const auto& picture : set.Pictures()) {
      id3meta::PictureFrame* frame = NewFrame<id3meta::PictureFrame>(*tag, "APIC");
      if (!frame) continue;
      frame->SetEncoding(kTagEncoding);
      filler.picture = picture.second;
      frame->Accept(filler);
      builder.Add(frame);
    }
    auto addObject = [&](const GenericItem& item) {
      id3meta::GeneralObjectFrame* frame = NewFrame<id3meta::GeneralObjectFrame>(*tag, "GEOB");
      if (!frame) return;
      frame->SetEncoding(kTagEncoding);
      filler.item = item;
      frame->Accept(filler);
      builder.Add(frame);
    };
    for (const auto& item : set.GenericItems()) addObject(item.second);
    // Pictures, summary lists and SMFMF data already travel in their own forms.
    for (const auto& entry : set.Entries()) {
      if (KvGuidEquals(entry.first, kPictureEntryGuid) || KvGuidEquals(entry.first, kRiff64SummaryListGuid) ||
          KvGuidEquals(entry.first, kSmfmfEntryGuid))
        continue;
      addObject(EntryToGenericItem(entry.first, entry.second));
    }
  } catch (const std::bad_alloc&) {
    delete tag;
    return nullptr;
  }
  return tag;
}

bool Id3v2TagCarriesMoreThanTexts(const MetaDataSet& set) {
  bool carries = !set.Pictures().empty() || !set.GenericItems().empty();
  for (const auto& entry : set.Entries())
    carries = carries || !(KvGuidEquals(entry.first, kPictureEntryGuid) ||
                           KvGuidEquals(entry.first, kRiff64SummaryListGuid) ||
                           KvGuidEquals(entry.first, kSmfmfEntryGuid));
  return carries;
}

// A meta box for the tag: its handler is 'ID32' or not known to this tree (a
// tree read for rewriting keeps a handler's bytes in the file), or it holds
// nothing (an empty box, which the tag gives its handler). One without a
// handler that holds boxes (an item list alone) is another kind's.
static bool IsId3Meta(IBox* box) {
  MetaBox* meta = dynamic_cast<MetaBox*>(box);
  if (!meta) return false;
  for (IBox* child : meta->Children()) {
    if (child->GetType() != FourCC(FCC("hdlr"))) continue;
    if (MediaHandlerReferenceBox* hdlr = dynamic_cast<MediaHandlerReferenceBox*>(child))
      return hdlr->handlerType == FourCC(FCC("ID32"));
    return true;
  }
  return meta->Children().empty();
}

// The first 'ID32' box anywhere below the box.
static ID3v2MetaBox* FindId3Box(IBox* box) {
  if (ID3v2MetaBox* id3 = dynamic_cast<ID3v2MetaBox*>(box)) return id3;
  if (IContainerBox* container = dynamic_cast<IContainerBox*>(box))
    for (IBox* child : container->Children())
      if (ID3v2MetaBox* found = FindId3Box(child)) return found;
  return nullptr;
}

// Writing tags into a file changes the values the set holds and nothing else:
// the frames of the earlier tag whose id the new tag does not carry (a
// picture when the set has none, a composer, a private frame...) are copied
// over. A version 4 frame in UTF-8, which a version 3 tag cannot hold, is left
// out.
static void KeepEarlierFrames(const id3meta::Header& earlier, id3meta::Header& tag) {
  std::vector<uint32_t> written;
  for (const id3meta::Frame* f : tag.Frames()) written.push_back(f->GetHeader().id);
  for (const id3meta::Frame* f : earlier.Frames()) {
    if (std::find(written.begin(), written.end(), f->GetHeader().id) != written.end()) continue;
    if (tag.MajorVersion() < 4 && f->GetHeader().encodingByte == 3) continue;
    id3meta::Frame* copy = f->Clone();
    if (copy) tag.AddFrame(copy);
  }
}

bool PutId3v2MetaData::Apply() {
  MoovBox* moov = nullptr;
  for (IBox* box : boxes_)
    if (MoovBox* m = dynamic_cast<MoovBox*>(box)) moov = m;
  // The box keeps its tag through the installed tag services.
  const Id3TagOperations* ops = GetId3TagOperations();
  if (!moov || !ops) return false;
  id3meta::Header* tag = BuildId3v2Tag(set_);
  if (!tag) return false;

  // A tag the file already carries is replaced where it is. Otherwise the tag
  // goes into a moov-level 'meta' box whose handler is 'ID32' (made when
  // absent): an item list's 'mdir' meta or a track's meta is no place for it.
  ID3v2MetaBox* id3 = FindId3Box(moov);
  // A set with nothing the tag carries adds no tag: an empty one would
  // change the file and hold nothing. Nor does a set whose texts are all
  // removals (empty values) and that carries nothing else: there is no
  // earlier frame to remove.
  bool carries = Id3v2TagCarriesMoreThanTexts(set_);
  for (const auto& text : set_.Texts()) carries = carries || !text.second.empty();
  if (!id3 && (tag->Frames().empty() || !carries)) {
    delete tag;
    return true;
  }
  if (!id3) {
    MetaBox* meta = nullptr;
    for (IBox* child : moov->Children())
      if (IsId3Meta(child)) meta = static_cast<MetaBox*>(child);
    // An empty meta box takes the tag's handler and the ISO layout, which
    // every reader reads its tag in.
    if (meta && meta->Children().empty() && !GiveMetaHandler(*meta, FourCC(FCC("ID32")))) {
      delete tag;
      return false;
    }
    if (!meta) {
      meta = NewMetaBox(FourCC(FCC("ID32")));
      if (!meta) {
        delete tag;
        return false;
      }
      moov->AddChild(meta);
    }
    id3 = new (std::nothrow) ID3v2MetaBox();
    if (!id3) {
      delete tag;
      return false;
    }
    meta->AddChild(id3);
  }
  if (id3->tag) KeepEarlierFrames(*static_cast<const id3meta::Header*>(id3->tag), *tag);
  if (id3->tag && ops->destroy) ops->destroy(id3->tag);
  id3->tag = tag;
  id3->rawTag.clear();
  id3->versionAndFlags = 0;
  id3->language = PackLanguageCode(kAssetLanguage);
  return true;
}

namespace {

// The frames of a raw tag, as the reader takes them apart: each frame's
// bytes (header and payload, cut where the tag ends) and the summary ids the
// reader takes from it.
struct RawFrame {
  size_t at;
  size_t size;
  std::vector<uint32_t> ids;
};

// A tag of the raw tag's version holding only `frame` (its bytes), parsed
// by the reader; null when it holds none.
id3meta::Header* ParseFrame(const ByteVector& raw, const uint8_t* frame, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(raw.data()), 6);
  bytes[5] = 0;
  const uint32_t syncsafe = id3meta::EncodeSyncsafe(uint32_t(size));
  for (int i = 3; i >= 0; --i) bytes.push_back(char(syncsafe >> (8 * i)));
  bytes.append(reinterpret_cast<const char*>(frame), size);
  std::istringstream in(bytes);
  return id3meta::ReadTag(in, uint32_t(bytes.size()));
}

// The frames of the raw tag up to `end` (the end of its declared size), as
// the reader takes them apart (ReadFrames): a header of four letters or
// digits, a size in the version's form, the payload cut at the tag's end.
// Returns where the frames end (the padding, if any, starts there).
size_t SplitFrames(const ByteVector& raw, size_t end, const MetaDataSet& set, std::vector<RawFrame>& frames) {
  const bool v3 = raw[3] == 3;
  size_t at = 10;
  while (end - at >= 10) {
    const uint8_t* h = raw.data() + at;
    bool letters = true;
    for (int i = 0; i < 4; ++i) letters = letters && ((h[i] >= 'A' && h[i] <= 'Z') || (h[i] >= '0' && h[i] <= '9'));
    if (!letters) break;
    const uint32_t stored = GetBE32(h + 4);
    const size_t declared = v3 ? stored : id3meta::DecodeSyncsafe(stored);
    const size_t size = 10 + std::min(declared, end - at - 10);
    RawFrame frame{at, size, {}};
    std::unique_ptr<id3meta::Header> alone(ParseFrame(raw, h, size));
    MetaDataSet read;
    id3meta::CollectVisitor collect(read);
    id3meta::VisitFrames(alone.get(), collect);
    for (const auto& text : read.Texts())
      if (set.Texts().count(text.first)) frame.ids.push_back(text.first);
    frames.push_back(frame);
    at += size;
  }
  return at;
}

// True when ISO-8859-1 carries the text.
bool Latin1Carries(const std::wstring& text) {
  for (wchar_t c : text)
    if (uint32_t(c) > 0xFF) return false;
  return true;
}

// The bytes of a frame like the raw one (its id, its description or owner,
// its status flags) holding `text`: in its own encoding where that carries
// the text, else in UTF-16 with a byte-order mark. Empty when memory ran
// short or the frame cannot be read.
std::string NewFrameBytes(const ByteVector& raw, const RawFrame& old, const MetaDataSet& set,
                          const std::wstring& text) {
  std::unique_ptr<id3meta::Header> alone(ParseFrame(raw, raw.data() + old.at, old.size));
  if (!alone || alone->Frames().empty()) return std::string();
  std::unique_ptr<id3meta::Header> tag(id3meta::CreateTag(raw[3]));
  if (!tag) return std::string();
  id3meta::Frame* frame = alone->Frames().front()->Clone();
  if (!frame) return std::string();
  uint8_t encoding = frame->GetHeader().encodingByte;
  if (encoding > 3 || (encoding == 3 && raw[3] == 3) || (encoding == 0 && !Latin1Carries(text))) encoding = 1;
  frame->SetEncoding(encoding);
  frame->GetHeader().flags &= 0xFF00;
  id3meta::CreateVisitor filler(set);
  filler.text = text;
  // A track of a total keeps its total ("5/12" becomes "7/12").
  if (frame->GetHeader().hostId == kSummaryTrack)
    if (const id3meta::TextFrame* track = dynamic_cast<const id3meta::TextFrame*>(alone->Frames().front()))
      filler.text = TrackNumberKeepingTotal(track->text, text);
  frame->Accept(filler);
  tag->AddFrame(frame);
  tag->UpdateSize(0);
  std::ostringstream out;
  tag->WriteTag(out);
  const std::string bytes = out.str();
  return bytes.size() > 10 ? bytes.substr(10) : std::string();
}

void CollectId3Boxes(BoxList& list, std::vector<ID3v2MetaBox*>& out) {
  for (IBox* box : list) {
    if (ID3v2MetaBox* id3 = dynamic_cast<ID3v2MetaBox*>(box))
      out.push_back(id3);
    else if (BoxList* children = ChildrenOf(*box))
      CollectId3Boxes(*children, out);
  }
}

}  // namespace

bool PutId3v2MetaData::UpdateExistingFrames() {
  why_.clear();
  const Id3TagOperations* ops = GetId3TagOperations();
  if (!FindMoov(boxes_)) return false;
  try {
    std::vector<ID3v2MetaBox*> boxes;
    CollectId3Boxes(boxes_, boxes);
    for (ID3v2MetaBox* box : boxes) {
      const ByteVector& raw = box->rawTag;
      if (raw.size() < 10 || raw[0] != 'I' || raw[1] != 'D' || raw[2] != '3' || (raw[3] != 3 && raw[3] != 4))
        continue;
      const size_t end = std::min(raw.size(), size_t(10) + id3meta::DecodeSyncsafe(GetBE32(raw.data() + 6)));
      std::vector<RawFrame> frames;
      const size_t framesEnd = SplitFrames(raw, end, set_, frames);
      uint32_t touched = 0;
      for (const RawFrame& f : frames)
        if (!f.ids.empty() && !touched) touched = f.ids.front();
      if (!touched) continue;
      // Unsynchronised as a whole (0x80), an extended header (0x40), a footer (0x10).
      if (raw[5] & 0xD0) {
        why_ = L"the file holds its " + SummaryFieldName(touched) +
               L" in an ID3v2 tag laid out otherwise than frame after frame (unsynchronised, with an extended "
               L"header or a footer), which this writer does not rewrite";
        return false;
      }
      std::string body;
      std::vector<uint32_t> done;
      for (const RawFrame& f : frames) {
        if (f.ids.empty()) {
          body.append(reinterpret_cast<const char*>(raw.data() + f.at), f.size);
          continue;
        }
        const uint32_t id = f.ids.front();
        const std::wstring& text = set_.Texts().at(id);
        if (text.empty() || std::find(done.begin(), done.end(), id) != done.end()) continue;
        done.push_back(id);
        const std::string fresh = NewFrameBytes(raw, f, set_, text);
        if (fresh.empty()) return false;
        body += fresh;
      }
      // The tag keeps its size where its padding takes the change.
      const size_t span = std::max(end, framesEnd) - 10;
      if (body.size() < span) body.append(span - body.size(), '\0');
      ByteVector fresh(raw.begin(), raw.begin() + 6);
      const uint32_t size = id3meta::EncodeSyncsafe(uint32_t(body.size()));
      for (int i = 3; i >= 0; --i) fresh.push_back(uint8_t(size >> (8 * i)));
      fresh.insert(fresh.end(), body.begin(), body.end());
      fresh.insert(fresh.end(), raw.begin() + long(std::max(end, framesEnd)), raw.end());
      // The tag the readers read, again from the new bytes (through the tag
      // services, where they are installed).
      if (box->tag && ops && ops->destroy) ops->destroy(box->tag);
      box->tag = nullptr;
      box->rawTag.swap(fresh);
      std::istringstream in(std::string(box->rawTag.begin(), box->rawTag.end()));
      if (ops && ops->read) box->tag = ops->read(in, uint32_t(box->rawTag.size()));
    }
  } catch (const std::bad_alloc&) {
    why_.clear();
    return false;
  }
  return true;
}

void GetId3v2MetaData::Apply() {
  for (IBox* box : boxes_) box->Accept(*this);
}

uint32_t GetId3v2MetaData::Visit(ID3v2MetaBox& box) {
  if (!box.tag || GetId3TagOperations() == nullptr) return 0;
  // A track of a total ("5/12") gives the track number, as the item list's does.
  id3meta::CollectVisitor collect(set_, true);
  id3meta::VisitFrames(static_cast<id3meta::Header*>(box.tag), collect);
  return 0;
}

}  // namespace fileutil
