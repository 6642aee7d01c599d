#include "RecordCommand.h"

#include "BusClient.h"
#include "ProgressLine.h"
#include "os/Path.h"
#include "os/Terminal.h"
#include "tools/buscore/BusWire.h"
#include "tools/common/OutputFile.h"

#include <asio.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace dorrit_bus {

bool LoadRecording(const std::string& path, Recording* out, std::string* name, std::ostream& err) {
  std::string reason;
  if (!ReadRecording(path, out, &reason)) {
    err << "dorrit-bus: " << reason << std::endl;
    return false;
  }
  if (out->packages.empty()) {
    // Nothing to work on is an error, not an empty result: say what the file is.
    std::ifstream in(TavrinBoard::os::FileSystemPath(path), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    Json::Value doc;
    std::string ignored;
    err << "dorrit-bus: ";
    if (out->skipped == 0)
      err << path << " is empty: no recorded package";
    else if (ParseJson(text.str(), &doc, &ignored) && Member(doc, "steps").isArray())
      err << path << " is a scenario, not a recording (dorrit-bus play " << path << " plays it)";
    else
      err << path << " holds no recorded package: "
          << (out->skipped == 1 ? std::string("its one line is not")
                                : "none of its " + std::to_string(out->skipped) + " lines is")
          << " {\"time_us\": ..., \"package\": {...}} (dorrit-bus record writes them)";
    err << std::endl;
    return false;
  }
  const size_t slash = path.find_last_of("/\\");
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
  return true;
}

namespace {

std::string Seconds(double s) {
  std::ostringstream o;
  o << s << " s";
  return o.str();
}

}  // namespace

int RunRecord(const Invocation& inv, std::ostream& out, std::ostream& err) {
  auto fail = [&](const std::string& reason) {
    err << "dorrit-bus: " << reason << std::endl;
    return 2;
  };
  if (inv.router.empty()) return fail("no router address: use --router ADDRESS or set DORRIT_ROUTER");
  std::error_code ec;
  if (std::filesystem::is_directory(TavrinBoard::os::FileSystemPath(inv.file), ec))
    return fail("cannot write " + inv.file + ": it is a folder");
  // A folder that is not there is said now, not at the first package.
  const std::string folder = TavrinBoard::os::DirectoryOf(inv.file);
  if (!folder.empty() && !std::filesystem::is_directory(TavrinBoard::os::FileSystemPath(folder), ec))
    return fail("cannot write " + inv.file + ": no such folder " + folder);

  BusClient client;
  std::string reason;
  const Clock::time_point connectBy = After(inv.timeout);
  if (!client.Resolve(inv.router, connectBy, &reason)) return fail(reason);
  Link* link = client.Connect("Monitor-" + GenSequence(), connectBy, &reason);
  if (!link) return fail(reason);
  // The file is created (or an existing one replaced) at the first package
  // kept, not before: a run that cannot reach the router or records nothing
  // leaves an existing file as it was. From then on it grows line by line,
  // so it can be read while the recording runs.
  std::ofstream file;
  bool openFailed = false;

  bool stop = false;
  asio::signal_set signals(client.Io(), SIGINT, SIGTERM);
  signals.async_wait([&](const asio::error_code& ec, int) {
    if (!ec) stop = true;
  });
  out << "recording " << client.Endpoint() << " as " << link->Name() << " to " << inv.file
      << (inv.duration > 0 ? " for " + Seconds(inv.duration) : std::string())
      << " (Ctrl+C to stop)" << std::endl;

  const bool progress = TavrinBoard::os::IsTerminal(TavrinBoard::os::StdStream::kError);
  ProgressLine line(err);
  size_t count = 0;
  bool writeFailed = false;
  auto counted = [&] { return std::to_string(count) + (count == 1 ? " package" : " packages"); };
  // Writes what the link received; the number of packages written. The
  // count shown is that of the lines written and flushed.
  PackageFilter filter(inv.filter);
  auto drain = [&]() -> size_t {
    size_t n = 0;
    auto& inbox = link->Inbox();
    while (!inbox.empty()) {
      if (!filter.Keep(inbox.front())) {
        inbox.pop_front();
        continue;
      }
      if (!file.is_open()) {
        errno = 0;
        file.open(TavrinBoard::os::FileSystemPath(inv.file), std::ios::binary | std::ios::trunc);
        if (!file.is_open()) {
          reason = "cannot write " + inv.file + ": " + dorrit_tools::FileProblem(errno);
          openFailed = writeFailed = true;
          return n;
        }
      }
      file << RecordLine(NowMicros(), inbox.front()) << '\n';
      file.flush();
      if (!file) writeFailed = true;
      inbox.pop_front();
      ++n;
    }
    for (const auto& note : link->Notes()) {
      if (progress) line.Clear();
      err << "dorrit-bus: (" << note << ")" << std::endl;
    }
    link->Notes().clear();
    count += n;
    if (progress) line.Update(counted());
    return n;
  };

  const Clock::time_point end =
      inv.duration > 0 ? After(inv.duration) : Clock::time_point::max();
  while (!stop && link->IsOpen() && !writeFailed && Clock::now() < end) {
    // On a terminal, slices of a tenth of a second, so a count held back
    // by the progress line's interval is shown soon after.
    const Clock::time_point slice = After(progress ? 0.1 : 3600);
    client.RunUntil(
        [&] {
          drain();
          return stop || !link->IsOpen() || writeFailed;
        },
        end < slice ? end : slice);
    if (progress) line.Tick();
  }
  // After a stop request, what the router already sent is still taken: up
  // to a second, until the link has been quiet for a tenth of one.
  if (stop && link->IsOpen()) {
    const Clock::time_point lingerEnd = After(1);
    while (Clock::now() < lingerEnd && link->IsOpen() &&
           client.RunUntil([&] { return drain() > 0 || !link->IsOpen(); }, After(0.1))) {
    }
  }
  drain();
  if (progress) line.Finish(counted());
  if (openFailed) return fail(reason);
  if (writeFailed) return fail("cannot write " + inv.file + ": a write failed");
  if (file.is_open()) file.close();
  if (!file) return fail("cannot write " + inv.file + ": a write failed");
  if (count == 0)
    out << "recorded nothing; " << inv.file << " not written" << std::endl;
  else
    out << "recorded " << counted() << " to " << inv.file << std::endl;
  if (!stop && !link->IsOpen() && Clock::now() < end)
    return fail("connection to the router lost: " + link->Error());
  return 0;
}

}  // namespace dorrit_bus
