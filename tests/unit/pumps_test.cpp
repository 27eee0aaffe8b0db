// The pumps over real loopback sockets and real files.
#include "transfer/pumps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "transfer/local_files.h"
#include "transfer/progress_lines.h"
#include "transfer/pump_buffer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Per process, so that runs of the suite side by side never share a file.
std::string temporaryPath(const char* name) {
  return std::string(::testing::TempDir()) + "talvexon-" + std::to_string(::getpid()) + "-" + name;
}

std::string fileContents(const std::string& path) {
  // A file that cannot be opened reads as an empty string, just as an empty file does.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string randomBytes(std::size_t size) {
  // The fixed seed gives the same bytes on each call, so a failure can be repeated.
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// A plain connection for one call (the tests look at one pump at a time), as the pumps'
// source or sink.
Connection* connectionFor(int socket) {
  // The connection is static so that it outlives this call while a source or sink refers to it.
  // The next call assigns over it, so two connections cannot be held at once.
  static Connection connection;
  connection = plainConnection(socket);
  return &connection;
}
ByteSource sourceFor(int socket) { return connectionSource(*connectionFor(socket)); }
ByteSink sinkFor(int socket) { return connectionSink(*connectionFor(socket)); }

// A receive target for one call (the tests look at one pump at a time).
ReceiveFile* receiveFile(int handle) {
  static ReceiveFile target{};
  // The false flag marks contents not yet started, the same state the LocalFiles test passes to
  // startReceiveFile.
  target = ReceiveFile{handle, false};
  return &target;
}

PumpLimits limits(std::int32_t totalSeconds, std::int32_t hostSeconds, bool quiet = true) {
  // The total is a deadline that runs from this call, so limits belongs in the pump's own argument
  // list; the host seconds are a length of time. The pumps return -55 when the total runs out and
  // -54 when the host limit does.
  return PumpLimits{deadlineInSeconds(totalSeconds), limitInSeconds(hostSeconds), quiet};
}

TEST(ProgressLines, ReceiveCountsClassicPiecesWhateverTheRealBlocks) {
  ProgressText text;
  std::uint16_t counter = 0;
  // Every second piece writes a mark. The running counts are 2047, 4094 and 5000, so only 4094 is
  // shown, and the counter is left at 3 for the next call.
  addReceiveProgress(text, 0, 5000, counter);  // pieces of 2047, 2047, 906
  EXPECT_EQ(std::string(text.bytes, text.length), "Bytes transferred: 4094\r");
  EXPECT_EQ(counter, 3);
  text.length = 0;
  addReceiveProgress(text, 5000, 10, counter);  // the fourth piece
  EXPECT_EQ(std::string(text.bytes, text.length), "Bytes transferred: 5010\r");
  // The next piece takes the counter to 0, which is even, so it writes its mark.
  counter = 0xFFFF;  // parity survives the 16-bit wrap
  text.length = 0;
  addReceiveProgress(text, 0, 1, counter);
  EXPECT_EQ(std::string(text.bytes, text.length), "Bytes transferred: 1\r");
}

// The two numbers are the totals before and after, whereas addReceiveProgress takes a start and a
// size. A multiple counts when it lies above the first and not above the second, so 1999 to 6000
// gives three marks.
TEST(ProgressLines, SendMarksEveryMultipleOfTwoThousandOnce) {
  ProgressText text;
  addSendProgress(text, 0, 1999);
  EXPECT_EQ(text.length, 0u);
  addSendProgress(text, 1999, 6000);
  EXPECT_EQ(std::string(text.bytes, text.length),
            "Bytes transferred: 2000\rBytes transferred: 4000\rBytes transferred: 6000\r");
}

TEST(PumpReceive, CopiesEveryByteAndGivesTheCountWhenQuiet) {
  LoopbackPair pair;
  const std::string path = temporaryPath("receive.bin");
  const int file = openReceiveFile(path.c_str());
  ASSERT_GE(file, 0);
  // The odd 123 bytes leave the last block partly filled, and the tail holds the bytes that a text
  // mode could change or stop at: line ends, 0x1A and NUL.
  const std::string payload = randomBytes(3 * kPumpBlockSize + 123) + "\n\r\n\x1a" + std::string(1, '\0');
  // The peer needs its own thread, as its send may block until the pump drains the socket. Its
  // shutdown is what tells the pump that the data is complete.
  std::thread peer([&] {
    pair.sendFromPeer(payload);
    ::shutdown(pair.b, SHUT_WR);
  });
  EXPECT_EQ(pumpReceive(sourceFor(pair.a), *receiveFile(file), limits(30, 5)),
            static_cast<std::int64_t>(payload.size()));
  peer.join();
  closeLocalFile(file);
  EXPECT_EQ(fileContents(path), payload);
}

TEST(PumpReceive, SilentPeerEndsWithHostTimeoutAndNothingIsWrittenAfterwards) {
  LoopbackPair pair;
  const std::string path = temporaryPath("silent.bin");
  const int file = openReceiveFile(path.c_str());
  pair.sendFromPeer("before");
  const auto start = Clock::now();
  EXPECT_EQ(pumpReceive(sourceFor(pair.a), *receiveFile(file), limits(30, 1)), -54);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(950));
  EXPECT_LT(took, std::chrono::seconds(4));
  pair.sendFromPeer("after");
  // The pause gives a receive still running in the background time to write "after" to the file,
  // which the last check would then show.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  closeLocalFile(file);
  EXPECT_EQ(fileContents(path), "before");
}

TEST(PumpReceive, AFileThatCannotTakeTheDataIsAnError) {
  LoopbackPair pair;
  // Each write to /dev/full fails with no space left, though opening it succeeds.
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  pair.sendFromPeer("data");
  ::shutdown(pair.b, SHUT_WR);
  EXPECT_EQ(pumpReceive(sourceFor(pair.a), *receiveFile(full), limits(30, 5)), -56);
  ::close(full);
}

TEST(PumpReceive, AFileThatBlocksEndsWithinTheBlockLimit) {
  // A named pipe that nobody reads fills up; the write is waited for only as long as a block may take.
  const std::string path = temporaryPath("fifo");
  ::unlink(path.c_str());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // With no reader, a write-only open of a pipe either blocks or fails with ENXIO, so a handle
  // here means the opener gets round both.
  const int pipe = openReceiveFile(path.c_str());
  ASSERT_GE(pipe, 0);
  LoopbackPair pair;
  // A megabyte is well above the 64 KiB a Linux pipe holds by default, so the write has to stall.
  std::thread peer([&] { pair.sendFromPeer(randomBytes(1024 * 1024)); });
  const auto start = Clock::now();
  EXPECT_EQ(pumpReceive(sourceFor(pair.a), *receiveFile(pipe), limits(30, 1)), -54);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
  ::shutdown(pair.a, SHUT_RDWR);  // lets the peer's send end
  peer.join();
  closeLocalFile(pipe);
  ::unlink(path.c_str());
}

TEST(PumpReceive, AReceiveErrorIsNotAnEnd) {
  const int file = openReceiveFile(temporaryPath("not-a-socket.bin").c_str());
  // The file handle stands in for a socket, so receiving from it fails. That must give -56 and not
  // pass for an empty transfer that ended well.
  EXPECT_EQ(pumpReceive(sourceFor(file), *receiveFile(file), limits(30, 5)), -56);
  closeLocalFile(file);
}

TEST(PumpSend, SendsTheWholeFileAndLeavesItUnchanged) {
  const std::string path = temporaryPath("send.bin");
  const std::string payload = randomBytes(2 * kPumpBlockSize + 4001);
  // The temporary stream closes at the end of this statement, so the contents are in the file
  // before it is opened for sending.
  std::ofstream(path, std::ios::binary) << payload;
  LoopbackPair pair;
  std::string received;
  std::thread peer([&] {
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::recv(pair.b, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      received.append(chunk, static_cast<std::size_t>(n));
    }
  });
  const int file = openSendFile(path.c_str());
  // A complete send gives 0, not the byte count that pumpReceive gives. The peer's loop ends only
  // with the shutdown that follows, and its string is read after the join.
  EXPECT_EQ(pumpSend(sinkFor(pair.a), file, limits(30, 5)), 0);
  closeLocalFile(file);
  ::shutdown(pair.a, SHUT_WR);
  peer.join();
  EXPECT_EQ(received, payload);
  EXPECT_EQ(fileContents(path), payload);
}

TEST(PumpSend, APeerThatStopsReadingEndsWithHostTimeout) {
  const std::string path = temporaryPath("stalled.bin");
  // 64 MiB is more than the socket buffers of both ends take, so the send stalls while the peer is
  // still connected.
  std::ofstream(path, std::ios::binary) << randomBytes(64 * 1024 * 1024);
  LoopbackPair pair;  // the peer never reads
  const int file = openSendFile(path.c_str());
  const auto start = Clock::now();
  EXPECT_EQ(pumpSend(sinkFor(pair.a), file, limits(30, 1)), -54);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  closeLocalFile(file);
  ::unlink(path.c_str());
}

TEST(LocalFiles, AFileThatCannotBeOpenedForWritingStaysAsItWas) {
  const std::string directory = temporaryPath("dir");
  ::mkdir(directory.c_str(), 0755);
  EXPECT_EQ(openReceiveFile(directory.c_str()), -1);
  EXPECT_EQ(openReceiveFile("/nonexistent-folder/file"), -1);
  EXPECT_EQ(fileExists("/nonexistent-folder/file"), 0);
  const std::string existing = temporaryPath("existing.txt");
  std::ofstream(existing) << "old contents";
  EXPECT_EQ(fileExists(existing.c_str()), 1);
  const int file = openReceiveFile(existing.c_str());
  ASSERT_GE(file, 0);
  EXPECT_EQ(fileContents(existing), "old contents");  // emptied only once new contents come
  ReceiveFile target{file, false};
  EXPECT_TRUE(startReceiveFile(target));
  closeLocalFile(file);
  EXPECT_EQ(fileContents(existing), "");
  EXPECT_EQ(openSendFile(directory.c_str()), -1);  // a folder is no file to send
}

TEST(PumpReceive, TotalSecondsEndTheTransferBeforeHostSeconds) {
  LoopbackPair pair;
  const std::string path = temporaryPath("total.bin");
  const int file = openReceiveFile(path.c_str());
  pair.sendFromPeer("some");
  const auto start = Clock::now();
  // The total of 1 s runs out well before the 10 s allowed for the host, and the code -55 tells
  // which of the two ended it.
  EXPECT_EQ(pumpReceive(sourceFor(pair.a), *receiveFile(file), limits(1, 10)), -55);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  closeLocalFile(file);
}

TEST(PumpSend, ANamedPipeIsSentThroughTheBufferToItsEnd) {
  const std::string path = temporaryPath("send-fifo");
  ::unlink(path.c_str());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // The pipe has no writer yet, so an open that waited for one would hang here: the writer starts
  // further down.
  const int file = openSendFile(path.c_str());
  ASSERT_GE(file, 0);
  // The payload fits into a pipe's default 64 KiB, so the writer can finish and close before
  // anything is read. A larger one would leave the join below waiting for a pump not yet started.
  const std::string payload = randomBytes(10000);
  std::thread writer([&] {
    const int end = ::open(path.c_str(), O_WRONLY);
    ::write(end, payload.data(), payload.size());
    ::close(end);
  });
  LoopbackPair pair;
  std::string received;
  std::thread peer([&] {
    char chunk[65536];
    for (ssize_t n; (n = ::recv(pair.b, chunk, sizeof chunk, 0)) > 0;)
      received.append(chunk, static_cast<std::size_t>(n));
  });
  // A pipe opened before its writer reads as ended: wait for the writer to be there.
  writer.join();
  // The bytes stay in the pipe after its writer has closed it, and the pump meets the end only
  // behind them.
  EXPECT_EQ(pumpSend(sinkFor(pair.a), file, limits(10, 5)), 0);
  ::shutdown(pair.a, SHUT_WR);
  peer.join();
  closeLocalFile(file);
  ::unlink(path.c_str());
  EXPECT_EQ(received, payload);
}

}  // namespace
