// The x64 callback thunk as bytes and in a stack walk.
#include <gtest/gtest.h>
#include <string.h>
#include <vector>
#include "com/callback_support.h"

using namespace comtest;

namespace {

// Checks the code that a callback registration produces, first byte by byte and then by walking
// the stack out of a running callback. The thunk comes with a record that starts 16 bytes in front
// of it and holds the function object, the link to the next record and the signature; the code
// carries the addresses of that record and of an entry routine in the server. InsideModule tells
// which module an address belongs to by comparing it with the image range in the loaded headers.
bool InsideModule(HMODULE module, const void* address) {
  auto base = reinterpret_cast<const uint8_t*>(module);
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  auto where = static_cast<const uint8_t*>(address);
  return where >= base && where < base + nt->OptionalHeader.SizeOfImage;
}

uint64_t Immediate(const uint8_t* thunk, size_t offset) {
  uint64_t value;
  // Copied with memcpy because the immediates lie at offsets such as 0x23, which are not aligned
  // for a 64-bit read.
  memcpy(&value, thunk + offset, 8);
  return value;
}

}  // namespace

TEST(Callback, ThunkBytesAndRecordFields) {
  ObjectHolder holder;
  RecordingFunction function;
  auto thunk = RegisterThunk<const uint8_t*>(holder.object, &function, L"i=lwd", L"r=h");
  ASSERT_NE(thunk, nullptr);
  // The table's bytes, with the two immediates left as zero.
  const uint8_t expected[54] = {0x48, 0x89, 0x4C, 0x24, 0x08, 0x48, 0x89, 0x54, 0x24, 0x10, 0x4C, 0x89, 0x44, 0x24,
                                0x18, 0x4C, 0x89, 0x4C, 0x24, 0x20, 0x48, 0xB9, 0,    0,    0,    0,    0,    0,
                                0,    0,    0x48, 0x89, 0xE2, 0x48, 0xB8, 0,    0,    0,    0,    0,    0,    0,
                                0,    0x48, 0x83, 0xEC, 0x28, 0xFF, 0xD0, 0x48, 0x83, 0xC4, 0x28, 0xC3};
  for (size_t i = 0; i < 54; ++i) {
    // These two ranges of 8 bytes hold addresses that differ from run to run, so they are left out
    // here and checked separately below.
    bool immediate = (i >= 0x16 && i < 0x1E) || (i >= 0x23 && i < 0x2B);
    if (!immediate) EXPECT_EQ(thunk[i], expected[i]) << "offset " << i;
  }
  const uint8_t* record = thunk - 16;
  EXPECT_EQ(Immediate(thunk, 0x16), reinterpret_cast<uint64_t>(record));
  const void* entry = reinterpret_cast<const void*>(Immediate(thunk, 0x23));
  EXPECT_TRUE(InsideModule(ServerModule(), entry)) << "the entry routine lies in the server's code";
  IDispatch* held;
  memcpy(&held, record, 8);
  EXPECT_EQ(held, static_cast<IDispatch*>(&function));
  // For i=lwd and r=h the record holds the result letter at 70, the parameter count at 71 and the
  // letters themselves from 72 on.
  EXPECT_EQ(record[70], 'h');
  EXPECT_EQ(record[71], 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + 72), 3), "lwd");
  // A second registration is a second record, linked in front of the first.
  auto second = RegisterThunk<const uint8_t*>(holder.object, &function);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, thunk);
  uint64_t next;
  // Bytes 8 to 15 of a record are the link to the next one.
  memcpy(&next, second - 16 + 8, 8);
  EXPECT_EQ(next, reinterpret_cast<uint64_t>(record));
  // Registered without letters, the record has 0 both as result letter and as count.
  EXPECT_EQ(second[-16 + 70], 0);
  EXPECT_EQ(second[-16 + 71], 0);
}

TEST(Callback, StackWalkPassesThroughTheThunk) {
  ObjectHolder holder;
  RecordingFunction function;
  std::vector<void*> frames(62);
  USHORT captured = 0;
  // Captures while the callback runs, when the thunk's frame is still on the stack. The lambda
  // refers to frames and captured, so both must outlive the call.
  function.During([&] { captured = RtlCaptureStackBackTrace(0, 62, frames.data(), nullptr); });
  function.Compute([](const std::vector<VARIANT>& args) { return I4(V_I4(&args[0]) * 2); });
  auto thunk = RegisterThunk<intptr_t (WINAPI*)(intptr_t)>(holder.object, &function, L"i=l", L"r=l");
  ASSERT_NE(thunk, nullptr);
  HMODULE fixture = LoadLibraryW(BesideProgram(L"halbgate_fixture.dll").c_str());
  ASSERT_NE(fixture, nullptr);
  using CallThrough = int64_t (*)(int64_t (*)(int64_t), int64_t);
  auto callThrough = reinterpret_cast<CallThrough>(reinterpret_cast<void*>(GetProcAddress(fixture, "FixtureCallThrough")));
  ASSERT_NE(callThrough, nullptr);
  // The callback gives 20 * 2 = 40 and the fixture returns one more. That work after the callback
  // keeps the fixture's frame on the stack for the walk.
  EXPECT_EQ(callThrough(thunk, 20), 41);
  // Drops the entries that were not filled, so the size checks below count real frames only.
  frames.resize(captured);
  // The return address into the thunk (just past its call), then the native caller beyond it.
  const void* intoThunk = reinterpret_cast<const uint8_t*>(thunk) + 0x31;
  // The size serves as the mark for not found, which the first check below turns into a failure.
  size_t thunkFrame = frames.size();
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i] == intoThunk) thunkFrame = i;
  }
  ASSERT_LT(thunkFrame, frames.size()) << "the walk reaches the thunk";
  // Must be fatal: the two frames after the thunk are read by index.
  ASSERT_LT(thunkFrame + 2, frames.size()) << "the walk goes on beyond the thunk";
  // Next the native caller, at its return address just past the call (the fixture is tiny), and
  // then this test function, which called the fixture.
  const uint8_t* caller = reinterpret_cast<const uint8_t*>(callThrough);
  const uint8_t* returnAddress = static_cast<const uint8_t*>(frames[thunkFrame + 1]);
  EXPECT_TRUE(returnAddress > caller && returnAddress < caller + 0x40) << "the native caller follows the thunk";
  EXPECT_TRUE(InsideModule(GetModuleHandleW(nullptr), frames[thunkFrame + 2])) << "then the test's own frame";
  FreeLibrary(fixture);
}
