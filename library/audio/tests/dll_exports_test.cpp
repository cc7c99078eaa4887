// The audio exports of vogaac2.dll: the names other programs link against
// resolve, and the exported conversion self-test passes inside the DLL.
#include <gtest/gtest.h>
#include <windows.h>
#include "vog_exports.h"

TEST(AudioExports, ResolveAndSelfTestPasses) {
  HMODULE dll = LoadLibraryW(L"vogaac2.dll");
  ASSERT_NE(dll, nullptr) << GetLastError();
  const char* names[] = {
      "_KvAudio_GetCopyFunction2@8",
      "_KvAudio_ChannelChangeAvg@20",
      "_KvAudio_ResampleOpen@24",
      "_KvAudio_ResampleEx@16",
      "_KvAudio_ResampleClose@4",
      "_KvAudio_AllocAndCopyWfx@8",
      "_Z12KvAudio_CopyPK13tWAVEFORMATEXPvS1_PKvif@24",
      "_Z23KvAudio_GetCopyFunctionPK13tWAVEFORMATEXS1_@8",
      "_ZN13_kvwaveformat4InitEmRK13tWAVEFORMATEX",
      "_ZN6CKvIIR6DesignE10KVIIR_TYPE12KVIIR_DESIGNjdddjm",
      // Channel placement, header copies, the sinc kernel and positions
      // (their results are checked natively; here they must resolve).
      "_KvAudio_InsertChannel@24", "_KvAudio_ExtractChannelPair@20", "_KvAudio_CopySwapStereoChannels@16",
      "_KvAudio_CopyChannelToAll@24", "_KvAudio_CopyChannelToMultiMono@24", "_KvAudio_IsEqualFormat@8",
      "_KvAudio_CopyWfExt@12", "_KvAudio_CopyWfxToWfExt@8", "_KvAudio_Resample_Sinc@28",
      "_KvAudio_ResampleSetSrcPos@12", "_KvAudio_ResampleSetDstPos@12", "_KvAudio_ResampleSetSrcOffset@12",
      "_KvAudio_ResampleSetDstOffset@12", "_KvAudio_ResampleStuffPrevSample@20",
      "_ZNK13_kvwaveformat14BytesPerSampleEv", "_ZNK6CKvIIR13getPolynomialEj",
      "_ZN27_kvwaveformat_wfxcopyhelperC1ERK13_kvwaveformat", "_ZN28_kvwaveformat_wfxecopyhelperC1ERK13_kvwaveformat",
  };
  for (const char* n : names) EXPECT_NE(GetProcAddress(dll, VogExportName(n).c_str()), nullptr) << n;
  typedef HRESULT(__stdcall * UnitTest)(void*);
  UnitTest test = reinterpret_cast<UnitTest>(reinterpret_cast<void*>(GetProcAddress(dll, VogExportName("_KvAudioCopy_UnitTest@4").c_str())));
  ASSERT_NE(test, nullptr);
  EXPECT_EQ(test(nullptr), S_OK);

  // A mono block inserted into channel 2 of a 4-channel 16-bit block through
  // the export lands in that channel only; a channel outside the frame is
  // refused.
  typedef HRESULT(__stdcall * Insert)(void*, DWORD, int32_t, int32_t, const void*, DWORD);
  auto insert = reinterpret_cast<Insert>(
      reinterpret_cast<void*>(GetProcAddress(dll, VogExportName("_KvAudio_InsertChannel@24").c_str())));
  ASSERT_NE(insert, nullptr);
  int16_t mono[5] = {1, 2, 3, 4, 5}, quad[20];
  for (int16_t& q : quad) q = -7;
  EXPECT_EQ(insert(quad, 17 /* 16-bit */, 4, 2, mono, 5), S_OK);
  for (int i = 0; i < 5; ++i)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(quad[i * 4 + c], c == 2 ? mono[i] : -7) << i << " " << c;
  EXPECT_EQ(insert(quad, 17, 4, 4, mono, 5), E_INVALIDARG);
  FreeLibrary(dll);
}
