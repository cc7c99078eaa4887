// libFuzzer target over the tag readers and writers: the input is read as an
// ID3v2 tag (collected into a set, printed and written back) and as an MP4
// file whose tree is read with the metadata factory and walked by the 3GPP,
// ID3v2 and iTunes readers; what they found is then written into the tree read
// for a rewrite (the writers merge it with the items already there, and the
// .mp4 road first gives the items already there the new values), which is
// sized and copied into memory.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "boxreader.h"
#include "boxwriter.h"
#include "factories.h"
#include "id3meta.h"
#include "meta3gpp.h"
#include "metafactories.h"
#include "metaid3.h"
#include "metaitunes.h"
#include "metaplaces.h"
#include "metaquicktime.h"
#include "preparewrite.h"

namespace {

struct Globals {
  Globals() { InitMetaFactories(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Globals globals;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    std::istringstream in(bytes);
    id3meta::Header* tag = id3meta::ReadTag(in, uint32_t(size));
    if (tag) {
      fileutil::MetaDataSet set;
      id3meta::CollectVisitor collect(set);
      id3meta::VisitFrames(tag, collect);
      std::ostringstream printed, written;
      id3meta::PrintVisitor(printed).Print(tag);
      tag->UpdateSize(0);
      tag->WriteTag(written);
      delete tag;
    }
  }
  std::istringstream in(bytes);
  fileutil::BoxReader reader(in);
  fileutil::BoxList* boxes = reader.ReadWith(fileutil::GetReadMetaFactory());
  if (boxes) {
    fileutil::MetaDataSet set;
    fileutil::ReadTagPlaces(set, *boxes);
    fileutil::DeleteBoxList(boxes);
    set.SetSummaryText(fileutil::FCC("INAM"), L"fuzz");
    // A removal too: keys-style items are renumbered after it.
    set.SetSummaryText(fileutil::FCC("ICMT"), L"");
    std::istringstream again(bytes);
    fileutil::BoxReader writeReader(again);
    fileutil::BoxList* tree = writeReader.ReadBoxesForMetaWrite();
    if (tree) {
      std::istringstream file(bytes);
      fileutil::PlaceMetaData(set, *tree, fileutil::NewTagPlaces::kItemListAndId3v2, &file).Apply();
      std::istringstream fileAgain(bytes);
      fileutil::PlaceMetaData(set, *tree, fileutil::NewTagPlaces::kItemListAssetsAndId3v2, &fileAgain).Apply();
      fileutil::PutQuickTimeMetaData(set, *tree).UpdateExistingItems();
      fileutil::PutiTunesMetaData(set, *tree).UpdateExistingItems();
      fileutil::PutiTunesMetaData(set, *tree).Apply();
      fileutil::Put3gppMetaData(set, *tree).Apply();
      fileutil::PutId3v2MetaData(set, *tree).Apply();
      fileutil::PrepareWrite sizes(*tree);
      sizes.Run();
      std::istringstream source(bytes);
      std::ostringstream copy;
      fileutil::BoxCopy writer(copy, source, *tree, sizes.GetTrailerMove());
      writer.Write();
      fileutil::DeleteBoxList(tree);
    }
  }
  return 0;
}
