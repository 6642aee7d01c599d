// The completion engine's failure numbers: the values the transport logic
// tests must be the same on both targets.
#include "os/Completion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace os = TavrinBoard::os;

namespace {

// Gives each test its own networking start-up and engine.
class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    int error = -1;
    ASSERT_TRUE(os::NetStartup(&error)) << error;
    // TearDown runs even after a failed assertion here, so this flag keeps NetCleanup paired with
    // a start-up that succeeded.
    started_ = true;
    engine_ = os::CompletionEngine::Create(&error);
    ASSERT_TRUE(engine_) << error;
  }
  void TearDown() override {
    // The engine goes first, while networking is still up.
    engine_.reset();
    if (started_) os::NetCleanup();
  }
  // A socket associated under key 1, with ConnectEx loaded.
  os::SocketHandle NewSocket() {
    int error = -1;
    os::SocketHandle s = engine_->CreateSocket({}, &error);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_NE(s, os::kNoSocket) << error;
    EXPECT_TRUE(engine_->Associate(s, 1, &error)) << error;
    EXPECT_TRUE(engine_->LoadExtension(s, os::Extension::ConnectEx, &error)) << error;
    return s;
  }
  std::unique_ptr<os::CompletionEngine> engine_;
  bool started_ = false;
};

TEST_F(Engine, BindReportsFailureLikeItsNeighbours) {
  os::SocketHandle first = NewSocket();
  // Starting from -1 shows that Bind writes the error on success too, not only on failure.
  int error = -1;
  ASSERT_TRUE(engine_->Bind(first, "127.0.0.1", 0, &error));
  EXPECT_EQ(error, os::kErrorNone);

  // A port taken by one socket, asked for by another.
  os::SocketHandle a = NewSocket();
  os::SocketHandle b = NewSocket();
  uint16_t port = 0;
  // The loop ends at the first port that binds, so socket a holds it when b asks for the same one.
  for (uint16_t p = 47000; p < 47100 && !port; ++p) {
    if (engine_->Bind(a, "127.0.0.1", p, &error)) port = p;
  }
  ASSERT_NE(port, 0) << "no free port in 47000..47099";
  error = -1;
  EXPECT_FALSE(engine_->Bind(b, "127.0.0.1", port, &error));
  EXPECT_EQ(error, os::kErrorAddressInUse);
  // The literal pins the constant itself, so a target that used its own native number would fail
  // here.
  EXPECT_EQ(error, 10048);

  struct Case {
    const char* what;
    const char* ipv4;
  } cases[] = {{"not an address", "300.1.2.3"}, {"no address", nullptr}};
  for (const Case& c : cases) {
    error = -1;
    os::SocketHandle s = NewSocket();
    EXPECT_FALSE(engine_->Bind(s, c.ipv4, 0, &error)) << c.what;
    EXPECT_EQ(error, os::kErrorInvalidArgument) << c.what;
    engine_->Close(s);
  }
  engine_->Close(first);
  engine_->Close(a);
  engine_->Close(b);
}

TEST_F(Engine, ConnectToNobodyCompletesRefused) {
  // A port bound but never listening: nobody accepts there.
  os::SocketHandle idle = NewSocket();
  os::SocketHandle s = NewSocket();
  int error = -1;
  uint16_t port = 0;
  for (uint16_t p = 47100; p < 47200 && !port; ++p) {
    if (engine_->Bind(idle, "127.0.0.1", p, &error)) port = p;
  }
  ASSERT_NE(port, 0) << "no free port in 47100..47199";
  // ConnectEx needs a socket that is already bound; port 0 lets the system choose one.
  ASSERT_TRUE(engine_->Bind(s, "127.0.0.1", 0, &error)) << error;

  // A watchdog posts a wake-up so a lost completion fails instead of hanging.
  std::promise<void> done;
  std::thread watchdog([this, f = done.get_future()]() mutable {
    if (f.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) engine_->Post(99);
  });
  // The operation and its record live on this stack frame, so the completion has to be dequeued
  // before the function leaves.
  os::Overlapped op;
  int record = 0;
  op.record = &record;
  const char data[] = "x";
  error = -1;
  // A refusal may show at once, with a false return and the number in error, or later through the
  // queue. Both paths leave the number in error, so one check below covers them.
  bool started = engine_->ConnectWithData(s, "127.0.0.1", port, data, 1, &op, &error);
  os::Completion c;
  if (started) {
    engine_->Dequeue(&c);
    // A wake-up from the watchdog does not carry this record, which tells it apart from the real
    // completion.
    EXPECT_EQ(c.record, &record) << "watchdog fired";
    EXPECT_FALSE(c.ok);
    error = c.error;
  }
  // Releases the watchdog early; without it the join would last the full 30 seconds.
  done.set_value();
  watchdog.join();
  EXPECT_EQ(error, os::kErrorConnectionRefused);
  EXPECT_EQ(error, 1225);
  engine_->Close(s);
  engine_->Close(idle);
}

}  // namespace
