/*
 * Tests RequestBuffer, which writes a request and its reply into the fixed 522-byte image of a
 * CallingInterfaceRequest, and DllTransport, which packs that buffer into a 72-byte module block
 * and unpacks the reply from it. In the image the request length sits at 4, the reply length at 8,
 * a 255-byte request area starts at 12 and a 255-byte reply area at 267. A count outside an area
 * is refused and leaves the buffer as it was.
 */
#include "sysmgmt/RequestBuffer.h"

#include <gtest/gtest.h>

#include <vector>

#include "sysmgmt/Transport.h"

namespace sysmgmt {
namespace {

TEST(RequestBufferTest, RequestAndReplyKeepTheirPlacesInTheImage) {
  CallingInterfaceRequest request;
  InterfaceSettings settings;
  request.m_pSettings = &settings;
  RequestBuffer buffer(&request);
  const std::uint8_t bytes[] = {0x11, 0x02, 0xAA, 0xBB};
  ASSERT_TRUE(buffer.SetRequest(bytes, 4));
  // SetReply below overwrites this length with its own count, so offset 8 must read 3, not the low
  // byte 0x04 of this value.
  buffer.SetReplyLength(0x01020304);
  const std::uint8_t reply[] = {0x11, 0x02, 0x00, 0x7F};
  // Only three of the four reply bytes are copied, so offset 270 must stay zero.
  ASSERT_TRUE(buffer.SetReply(reply, 3));

  struct Case {
    std::size_t nOffset;
    std::uint8_t nByte;
  } cases[] = {{0, 0},      {3, 0},               // the reference's old place stays zero
               {4, 4},      {5, 0},      {7, 0},  // request length, little-endian
               {8, 3},      {11, 0},              // reply length as last set
               {12, 0x11},  {13, 0x02},  {14, 0xAA},  {15, 0xBB}, {16, 0},
               {267, 0x11}, {268, 0x02}, {269, 0x00}, {270, 0},   {521, 0}};
  for (const Case& c : cases) EXPECT_EQ(request.m_abImage[c.nOffset], c.nByte) << "offset " << c.nOffset;
  // The settings pointer lives outside the image, so filling the image leaves it untouched.
  EXPECT_EQ(request.m_pSettings, &settings);
  EXPECT_EQ(sizeof(request.m_abImage), 522u);
}

TEST(RequestBufferTest, CountsOutsideTheAreaAreRefusedAndChangeNothing) {
  CallingInterfaceRequest request;
  RequestBuffer buffer(&request);
  std::vector<std::uint8_t> big(256, 0x55);
  ASSERT_TRUE(buffer.SetRequest(big.data(), 255));
  const std::uint8_t one[] = {1};
  // A shorter request changes only the count: byte 1 keeps the 0x55 of the earlier 255-byte
  // request, as checked below.
  ASSERT_TRUE(buffer.SetRequest(one, 1));
  EXPECT_FALSE(buffer.SetRequest(big.data(), 256));
  EXPECT_FALSE(buffer.SetRequest(big.data(), -1));
  EXPECT_FALSE(buffer.SetReply(big.data(), 256));
  EXPECT_FALSE(buffer.SetReply(big.data(), -5));
  EXPECT_EQ(buffer.GetRequestLength(), 1);
  EXPECT_EQ(request.RequestBytes()[0], 1);
  EXPECT_EQ(request.RequestBytes()[1], 0x55);
  // No SetReply succeeded, so the reply length is still the 0 the buffer started with.
  EXPECT_EQ(buffer.GetReplyLength(), 0);
  // Valid reply indexes run from 0 to 254, the 255 bytes of the area.
  EXPECT_EQ(buffer.GetReplyByte(-1), nullptr);
  EXPECT_EQ(buffer.GetReplyByte(255), nullptr);
  EXPECT_EQ(buffer.GetReplyByte(254), request.ReplyBytes() + 254);
}

TEST(RequestBufferTest, ADispatchStartsWithAClearedReplyAndResetResultSlots) {
  CallingInterfaceRequest request;
  // The constructor must overwrite the result -1 and flag true given here, while attempts 5 and
  // retry delay 50 are read through unchanged.
  InterfaceSettings settings{60, 5, 5, 50, -1, true};
  request.m_pSettings = &settings;
  for (std::size_t i = 0; i < CallingInterfaceRequest::kAreaSize; ++i) request.ReplyBytes()[i] = 0xEE;
  request.RequestBytes()[0] = 0x42;
  RequestBuffer buffer(&request);
  // Building the buffer clears every reply byte but keeps the request byte written before it.
  for (std::size_t i = 0; i < CallingInterfaceRequest::kAreaSize; ++i) ASSERT_EQ(request.ReplyBytes()[i], 0);
  EXPECT_EQ(request.RequestBytes()[0], 0x42);
  EXPECT_EQ(settings.m_nResult, 0);
  EXPECT_FALSE(settings.m_bResultFlag);
  // With the result reset to 0 HasResult is true; storing -1 through SetResult makes it false.
  EXPECT_TRUE(buffer.HasResult());
  buffer.SetResult(-1, true);
  EXPECT_FALSE(buffer.HasResult());
  EXPECT_TRUE(buffer.GetResultFlag());
  EXPECT_EQ(buffer.GetAttempts(), 5);
  EXPECT_EQ(buffer.GetRetryDelay(), 50);
}

TEST(ModuleBlockTest, AKnownRequestPacksIntoTheFixedBlock) {
  CallingInterfaceRequest request;
  RequestBuffer buffer(&request);
  const std::uint8_t bytes[] = {0x11, 0x02, 0xAA, 0xBB, 0xCC};
  buffer.SetRequest(bytes, 5);
  buffer.SetReplyLength(32);
  ModuleRequestBlock block;
  ASSERT_TRUE(DllTransport::PackRequest(buffer, block));
  std::uint8_t expected[72] = {};
  expected[16] = 11;
  expected[20] = 32;
  expected[24] = 5;
  expected[28] = 32;
  // The first request byte goes into the block as 0xC0 rather than the 0x11 passed in; the other
  // four follow unchanged at 33 to 36.
  expected[32] = 0xC0;
  expected[33] = 0x02;
  expected[34] = 0xAA;
  expected[35] = 0xBB;
  expected[36] = 0xCC;
  for (int i = 0; i < 72; ++i) EXPECT_EQ(block.m_abBytes[i], expected[i]) << "byte " << i;
}

TEST(ModuleBlockTest, LengthsOutsideTheBlockAreRefusedOrClamped) {
  CallingInterfaceRequest request;
  RequestBuffer buffer(&request);
  ModuleRequestBlock block;
  // 41 is one more than the 40 data bytes the block holds at offsets 32 to 71.
  buffer.SetRequest(nullptr, 41);
  EXPECT_FALSE(DllTransport::PackRequest(buffer, block));
  request.SetRequestLength(-3);
  EXPECT_FALSE(DllTransport::PackRequest(buffer, block));
  request.SetRequestLength(40);
  EXPECT_TRUE(DllTransport::PackRequest(buffer, block));

  // A module that claims more than its block holds gets the block's 40 bytes.
  for (int i = 0; i < 40; ++i) block.m_abBytes[32 + i] = static_cast<std::uint8_t>(i + 1);
  // Unpacking reads the reply length from offset 28; 200 is clamped to the block's 40 bytes.
  block.m_abBytes[28] = 200;
  ASSERT_TRUE(DllTransport::UnpackReply(block, buffer));
  EXPECT_EQ(buffer.GetReplyLength(), 40);
  EXPECT_EQ(*buffer.GetReplyByte(39), 40);
  // Byte 40 is zero because the constructor cleared the reply area and only 40 bytes were copied.
  EXPECT_EQ(*buffer.GetReplyByte(40), 0);
  // A negative one is refused and the reply stays.
  block.m_abBytes[28] = 0xFF;
  // Four 0xFF bytes read as the length -1.
  block.m_abBytes[29] = 0xFF;
  block.m_abBytes[30] = 0xFF;
  block.m_abBytes[31] = 0xFF;
  EXPECT_FALSE(DllTransport::UnpackReply(block, buffer));
  EXPECT_EQ(buffer.GetReplyLength(), 40);
}

}  // namespace
}  // namespace sysmgmt
