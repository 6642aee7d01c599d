// The peer lookup of loopback connections: the connection's other end found
// in this process and in a child, and a connection that does not exist.
#include "os/Path.h"
#include "os/PeerProcess.h"
#include "os/ProcText.h"

#include "support/ChildProcess.h"
#include "support/TestSupport.h"

#include <asio.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

using TavrinBoard::os::FindPeerProcess;
using TavrinBoard::os::PeerProcess;
using TavrinBoard::os::TcpEnds;

namespace {

TcpEnds EndsOf(const asio::ip::tcp::socket& accepted) {
  TcpEnds ends;
  ends.localAddress = accepted.local_endpoint().address().to_v4().to_uint();
  ends.localPort = accepted.local_endpoint().port();
  ends.remoteAddress = accepted.remote_endpoint().address().to_v4().to_uint();
  ends.remotePort = accepted.remote_endpoint().port();
  return ends;
}

// Programs compare by their file: the system may spell the same path in
// another case or with other separators (Wine).
std::string Comparable(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
    if (TavrinBoard::os::NamesFoldCase() && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return path;
}

// Under Wine a process holds its socket's descriptor only once it has used
// it, as a peer does by sending its registration: one byte across first.
void OneByteAcross(asio::ip::tcp::socket& from, asio::ip::tcp::socket& to) {
  asio::write(from, asio::buffer("x", 1));
  char byte = 0;
  asio::read(to, asio::buffer(&byte, 1));
}

struct Listener {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io, {asio::ip::make_address_v4("127.0.0.1"), 0}};
  unsigned short Port() const { return acceptor.local_endpoint().port(); }
};

TEST(PeerProcess, FindsThisProcessAtTheOtherEnd) {
  Listener listener;
  asio::ip::tcp::socket client(listener.io);
  client.connect(listener.acceptor.local_endpoint());
  asio::ip::tcp::socket accepted(listener.io);
  listener.acceptor.accept(accepted);
  OneByteAcross(client, accepted);

  PeerProcess peer;
  std::string error;
  ASSERT_TRUE(FindPeerProcess(EndsOf(accepted), &peer, &error)) << error;
  EXPECT_NE(peer.pid, 0u);
  EXPECT_EQ(Comparable(peer.program), Comparable(TavrinBoard::os::ExecutablePath()));
  EXPECT_TRUE(peer.loader.empty()) << peer.loader;

}

TEST(PeerProcess, FindsAChildAtTheOtherEnd) {
  Listener listener;
  dorrit_test::ChildProcess child;
  const std::string self = TavrinBoard::os::ExecutablePath();
  ASSERT_TRUE(child.Start(self, {"--gtest_filter=PeerProcessChild.Connects"},
                          {{"DORRIT_PEER_CHILD_PORT", std::to_string(listener.Port())}}));
  // The child says so once it has connected and sent its byte, so the
  // accept and the read below do not block: a child that never comes fails
  // the wait instead of hanging the test.
  ASSERT_TRUE(child.WaitLine("peer child connected"));
  asio::ip::tcp::socket accepted(listener.io);
  listener.acceptor.accept(accepted);
  char byte = 0;
  asio::read(accepted, asio::buffer(&byte, 1));

  PeerProcess peer;
  std::string error;
  ASSERT_TRUE(FindPeerProcess(EndsOf(accepted), &peer, &error)) << error;
  EXPECT_EQ(Comparable(peer.program), Comparable(self));
  // Not this process: the same program, another process.
  PeerProcess me;
  asio::ip::tcp::socket client(listener.io);
  client.connect(listener.acceptor.local_endpoint());
  asio::ip::tcp::socket mine(listener.io);
  listener.acceptor.accept(mine);
  OneByteAcross(client, mine);
  ASSERT_TRUE(FindPeerProcess(EndsOf(mine), &me, &error)) << error;
  EXPECT_NE(peer.pid, me.pid);

  child.CloseInput();
  int code = -1;
  EXPECT_TRUE(child.Wait(&code));
  EXPECT_EQ(code, 0);
}

#if !defined(_WIN32)
// A Windows program under Wine is a Wine loader process on Linux: the lookup
// names the Windows program it runs, as the file it mapped.
TEST(PeerProcess, NamesTheWindowsProgramOfAWineProcess) {
  const char* build = std::getenv("DORRIT_WIN32_BUILD");
  const std::string win32 = build && *build ? build : DORRIT_WIN32_BUILD_DIR;
  const std::string exe = win32 + "/bin/os_tests.exe";
  const char* source = std::getenv("DORRIT_SOURCE_DIR");
  if (!std::ifstream(exe) || !source) GTEST_SKIP() << "no win32 build at " << win32;
  Listener listener;
  dorrit_test::ChildProcess child;
  ASSERT_TRUE(child.Start(std::string(source) + "/cmake/wine-run",
                          {exe, "--gtest_filter=PeerProcessChild.Connects"},
                          {{"DORRIT_PEER_CHILD_PORT", std::to_string(listener.Port())},
                           {"WINEPREFIX", win32 + "/wineprefix"}}));
  // Waited for before the accept, which would block for good if Wine never
  // ran the child (say, its program half rebuilt).
  ASSERT_TRUE(child.WaitLine("peer child connected", nullptr, std::chrono::seconds(60)))
      << child.Output();
  asio::ip::tcp::socket accepted(listener.io);
  listener.acceptor.accept(accepted);
  char byte = 0;
  asio::read(accepted, asio::buffer(&byte, 1));
  PeerProcess peer;
  std::string error;
  ASSERT_TRUE(FindPeerProcess(EndsOf(accepted), &peer, &error)) << error;
  EXPECT_EQ(std::filesystem::canonical(peer.program), std::filesystem::canonical(exe));
  EXPECT_NE(peer.loader.find("wine"), std::string::npos) << peer.loader;
  child.CloseInput();
  int code = -1;
  EXPECT_TRUE(child.Wait(&code, std::chrono::seconds(60)));
}
#endif

TEST(PeerProcess, AConnectionThatIsNotThereIsAFailure) {
  Listener listener;
  TcpEnds ends;
  ends.localAddress = ends.remoteAddress = 0x7f000001;
  ends.localPort = listener.Port();
  ends.remotePort = 1;  // nothing connects from port 1
  PeerProcess peer;
  peer.pid = 77;
  std::string error;
  EXPECT_FALSE(FindPeerProcess(ends, &peer, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(peer.pid, 77u);  // left as it was
}

// Run by FindsAChildAtTheOtherEnd in a child process: connects, says so,
// and keeps the connection until its standard input ends.
TEST(PeerProcessChild, Connects) {
  const char* port = std::getenv("DORRIT_PEER_CHILD_PORT");
  if (!port || !*port) GTEST_SKIP() << "only as the child of FindsAChildAtTheOtherEnd";
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address_v4("127.0.0.1"),
                  static_cast<unsigned short>(std::atoi(port))});
  // Something sent, as a peer's registration: under Wine the process holds
  // its socket's descriptor only once it has used it.
  asio::write(socket, asio::buffer("x", 1));
  std::cout << "peer child connected" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
}

}  // namespace

namespace {

// The /proc texts both lookups read (the Windows one under Wine).
TEST(ProcText, TcpTableRowsFdInfoAndWineCommandLines) {
  namespace proc = TavrinBoard::os::proc;
  // 127.0.0.1:40000 -> 127.0.0.1:8080 (the peer's own end first), the
  // address printed as this machine's number of the network-order word.
  const uint32_t loopback = htonl(0x7f000001);
  char word[9];
  std::snprintf(word, sizeof word, "%08X", loopback);
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n"
      "   0: " + std::string(word) + ":1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 111 1 0\n"
      "   1: " + std::string(word) + ":9C40 " + word + ":1F90 01 00000000:00000000 00:00000000 00000000  1000        0 222 1 0\n"
      "   2: " + std::string(word) + ":1F90 " + word + ":9C40 01 00000000:00000000 00:00000000 00000000  1000        0 333 1 0\n"
      "   3: garbage\n";
  TcpEnds ends;
  ends.localAddress = ends.remoteAddress = 0x7f000001;
  ends.localPort = 8080;
  ends.remotePort = 40000;
  unsigned long inode = 0, uid = 0;
  ASSERT_TRUE(proc::FindTcpSocket(table, ends, &inode, &uid));
  EXPECT_EQ(inode, 222u);  // the peer's socket, not the listener's nor the router's
  EXPECT_EQ(uid, 1000u);
  ends.remotePort = 40001;
  EXPECT_FALSE(proc::FindTcpSocket(table, ends, &inode, &uid));

  EXPECT_EQ(proc::FdInfoInode("pos:\t0\nflags:\t02\nmnt_id:\t14\nino:\t228742\n"), 228742u);
  EXPECT_EQ(proc::FdInfoInode("pos:\t0\n"), 0u);

  using namespace std::string_literals;
  EXPECT_EQ(proc::WineProgram("Z:\\stage\\bin\\dorrit-host.EXE\0--address\0tcp://x\0"s),
            "Z:\\stage\\bin\\dorrit-host.EXE");
  EXPECT_EQ(proc::WineProgram("/usr/lib/wine/wine\0/stage/bin/dorrit-host.exe\0"s),
            "/stage/bin/dorrit-host.exe");
  EXPECT_EQ(proc::WineProgram("/usr/bin/python3\0exe\0"s), "");
  EXPECT_TRUE(proc::IsWineLoader("/usr/lib/wine/wine-preloader"));
  EXPECT_FALSE(proc::IsWineLoader("/usr/bin/winecfg"));
  EXPECT_TRUE(proc::IsWineServer("/usr/lib/wine/wineserver32"));
}

}  // namespace
