// The one reading of a WAV file's chunks that aacenc and the stand-in host's
// render share: where its samples are, in what format, in which speakers'
// order, and whether the file holds all of them ("is this WAV whole"); and
// the one header of the WAVs aacdec and the host's read write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace toolwav {

// A WAV file's format and samples, from its chunks: the first format chunk
// (plain or extensible, whose subformat GUID begins with the plain format
// tag) and the first data chunk after it.
struct Layout {
  int formatTag = 0;  // 1: 16-bit PCM, 3: 32-bit float
  int channels = 0;
  int rate = 0;
  int bits = 0;
  uint32_t channelMask = 0;  // the extensible format's speaker bits; 0 when it names none
  uint64_t dataAt = 0;       // the data chunk's first sample byte
  uint64_t frames = 0;       // the whole sample frames of the data chunk the file holds (of a stream: it claims)
  bool endsEarly = false;    // the data chunk claims more bytes than the file holds
  bool toEnd = false;        // the data size gave no length: the samples run to the end of the file
  uint64_t riffSize = 0;     // the RIFF and data sizes as the header (or an RF64 file's ds64 chunk) says them
  uint64_t dataSize = 0;
  bool rf64 = false;         // an RF64 (or BW64) file: its sizes came from the ds64 chunk

  size_t FrameBytes() const { return size_t(bits / 8) * size_t(channels); }
};

// Reads up to `count` bytes at `pos` into `to`; returns the bytes read (fewer
// where the file ends).
using ReadAt = std::function<size_t(uint64_t pos, void* to, size_t count)>;

// The size to give ReadLayout for a stream whose length is not known
// (standard input): it is read forward only, and its end found by reading.
const uint64_t kStreamSize = ~uint64_t(0);

// Called by ReadLayout on a stream with the position from which its reader
// keeps the bytes it reads (and gives them again when they are asked for
// once more): the samples of a data chunk whose size says 0, which are read
// past to tell whether only whole chunks follow it.
using KeepFrom = std::function<void(uint64_t pos)>;

// The most bytes after such a data chunk that a stream's reader keeps: a
// stream whose chunks after it run further is taken as samples.
const uint64_t kStreamLookAhead = uint64_t(16) << 20;

// Reads the chunks of a file of `size` bytes (kStreamSize: a stream, whose
// reads come at rising positions but for those keepFrom allows): null when it
// is a WAV of 16-bit PCM or 32-bit float samples (*layout set), else why not:
// "not a WAV file", "short format chunk", "no usable format chunk before the
// data", "only 16-bit PCM and 32-bit float WAV are read", "an extensible
// format chunk of N bytes, without the sample format that needs 40", "no data
// chunk", "an RF64 file without its ds64 chunk". A data chunk that claims
// more than the file holds "ends early": its samples are those the file
// holds. A data size that gives no length reads to the end of the file
// (toEnd): 0xFFFFFFFF and 0x7FFFF000 (what writers that cannot go back, e.g.
// to a pipe, put there), and 0 where samples follow the header (writers that
// leave both sizes 0, or only the data size); a data chunk of 0 followed by
// whole chunks up to the end of the file is empty, from a file and from a
// stream alike. RF64 and BW64 files (the form of WAVs over 4 GiB) take their
// RIFF and data sizes from their ds64 chunk. An extensible format chunk of 16
// to 39 bytes names no sample format: 16 bits are PCM.
const char* ReadLayout(uint64_t size, const ReadAt& read, Layout* layout, const KeepFrom& keepFrom = nullptr);

// The words for a WAV that ends early, with the seconds it held:
// "the WAV ends early: its data chunk runs past the end of the file (1.000 s
// read)".
std::string EndsEarlyText(double seconds);

// The words for a WAV read to the end of the file (toEnd), with the seconds
// read: "the WAV's RIFF and data sizes say 0 (a writer that did not fill them
// in): its samples are read to the end of the file (2.000 s)"; "the WAV's data
// size says 0 though samples follow: ..."; "the WAV's data size says
// 0x7FFFF000, a length not known when it was written (a writer that streamed
// it): ...".
std::string ToEndText(const Layout& layout, double seconds);

// The words for the non-finite samples of a float WAV taken as silence:
// "3 samples of the WAV are not numbers (NaN or infinite; the first at
// 0.500 s, channel 1): taken as silence" ("1 sample ... is not a number").
std::string NonFiniteText(uint64_t count, double firstSeconds, int firstChannel);

// The speaker bits of a WAV's channels, in the order the channels come in
// the file: its mask, else the usual layout of its count (1 front centre,
// 2 front left and right, 3 with the centre, 4 with a back centre, 5 with
// the back pair, 6 5.1 with the low-frequency channel, 8 7.1 with the side
// pair last), else 0 (no speakers known).
uint32_t SpeakerMask(const Layout& layout);

// The speakers of `mask` in the order of its bits, by their short names:
// "FL FR BL BR".
std::string SpeakerNames(uint32_t mask);

// The format of a WAV the tools write: aacdec's 32-bit float samples, the
// host's read 16-bit PCM.
struct OutFormat {
  int channels = 0;
  int rate = 0;
  bool isFloat = false;  // 32-bit float, else 16-bit PCM
  uint32_t mask = 0;     // the speakers of more than two channels; 0 names none

  int SampleBytes() const { return isFloat ? 4 : 2; }
  size_t FrameBytes() const { return size_t(SampleBytes()) * size_t(channels); }
};

// The header of such a WAV, up to the data chunk's size, for `dataBytes` of
// samples (sizes past 32 bits read 0xFFFFFFFF, "to the end"). One or two
// channels take the plain format chunk (16-bit PCM: 16 bytes; float: 18,
// its extra size 0); more take the extensible one (40 bytes), with the
// speakers' mask and the sample format.
std::vector<uint8_t> OutHeader(const OutFormat& format, uint64_t dataBytes);

// The most bytes of samples such a WAV's header can give: its RIFF size
// (32 bits) counts the header after it too.
uint64_t MaxOutDataBytes(const OutFormat& format);

// Puts `frames` interleaved frames of `format` in place into the order a WAV
// holds its channels: channel k takes the channel from[k] was (an empty
// `from` leaves them as they are).
void ToWavOrder(void* samples, size_t frames, const OutFormat& format, const std::vector<int>& from);

// Sets the NaN and infinite values of `samples` to 0 (silence); returns how
// many there were, and *first the index of the first.
size_t SilenceNonFinite(float* samples, size_t count, size_t* first);

}  // namespace toolwav
