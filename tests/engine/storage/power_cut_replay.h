// Power cuts replayed from a recording. TPowerCutRecording takes, through the
// file layer's seam (RecordFileCalls), every call a piece of work makes that
// changes what the disk keeps, and then rebuilds a folder as a power cut at
// each sync boundary (just before each sync, and at the end) leaves it:
//   - a file's bytes are what its last sync made durable, plus any of the
//     writes and cuts made since, torn into 512-byte sectors, each kept or
//     lost on its own (reordered), kept ones applied in their order;
//   - a folder's names are what its last sync (or a sync of the whole file
//     system) made durable, plus a prefix of the creates, renames and deletes
//     made in it since: a new or moved name is durable only after its
//     folder's sync (the strict model);
//   - or each name of a folder changed since its last sync is, on its own,
//     as that sync left it or as it is now (names drawn one by one);
//   - or, in the ordered model, every change (bytes and names alike) up to
//     some point after the last syncs, the last one torn.
// Each boundary gives the state where all that was not synced is lost, the
// one where all of it was kept (what a kill leaves), and seeded random
// states of the models, within a cap on the states of the whole recording.
//
// Files are known by inode: a file written through a handle is found by
// fstat, so renames and deletes keep its bytes with it. Files that lay in a
// watched folder when the recording began start as they were, synced; one
// made outside the file layer is named, new, at its first write.
//
// Threads: one recording at a time, in the thread that does the work.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/support/os_layer.h"

namespace kt7::test {

class TPowerCutRecording {
 public:
  static constexpr int64_t kSector = 512;

  // Starts recording; `watched` are system paths of folders whose files are
  // taken as they stand now.
  explicit TPowerCutRecording(std::vector<std::string> watched) : watched_(std::move(watched)) {
    if (Active() != nullptr) throw std::logic_error("a power-cut recording is active already");
    for (std::string& folder : watched_) folder = Normal(folder);
    ReadWatched();
    Active() = this;
    RecordFileCalls(&Take);
  }
  ~TPowerCutRecording() { Stop(); }

  // Forgets the calls so far and takes the watched folders' files as they
  // stand now, synced: for work whose earlier calls all reached the disk.
  void Restart() {
    calls_.clear();
    initial_.clear();
    ReadWatched();
  }
  TPowerCutRecording(const TPowerCutRecording&) = delete;
  TPowerCutRecording& operator=(const TPowerCutRecording&) = delete;

  void Stop() {
    if (Active() != this) return;
    RecordFileCalls(nullptr);
    Active() = nullptr;
  }

  size_t Syncs() const {
    return static_cast<size_t>(
        std::count_if(calls_.begin(), calls_.end(), [](const Call& c) { return IsSync(c.type); }));
  }
  // The calls recorded so far: taken when a piece of work returns, it is
  // the point from which on a state must show that work done.
  size_t Calls() const { return calls_.size(); }
  // Whether a file whose name ends in `suffix` was written after the last
  // sync recorded: work acknowledged before its bytes reached the disk.
  bool WrittenAfterLastSync(std::string_view suffix) const {
    size_t last_sync = 0;
    for (size_t i = 0; i < calls_.size(); ++i)
      if (IsSync(calls_[i].type)) last_sync = i;
    for (size_t i = last_sync + 1; i < calls_.size(); ++i)
      if (calls_[i].type == FileCallType::kWrite && calls_[i].path.ends_with(suffix)) return true;
    return false;
  }

  // One state: `where` says how it was made (for a failure's trace), `at`
  // is the count of calls made before the power cut.
  struct TState {
    std::string where;
    size_t at;
  };

  // Calls visit(state, build) for each state: at every boundary the state
  // with all that was unsynced lost, the one with all of it kept, the strict
  // model with each count of the first watched folder's unsynced name
  // changes kept (evenly spaced counts where there are more than the
  // boundary's share of `cap` allows) and random bytes, `name_draws` states
  // with names drawn one by one and random bytes, and the ordered model cut
  // at random points. build(watched) makes watched folder number
  // `watched` what the state has it hold. The folder is rebuilt in place,
  // each file on the inode it had where that inode is still at hand (so that
  // what names files by inode, a journal, finds them as it would after the
  // power cut); files the state lacks are parked in a subfolder, for a later
  // state to take back. Stops when visit returns false.
  using TBuild = std::function<void(size_t watched)>;
  void ForEachState(uint32_t seed, size_t cap,
                    const std::function<bool(const TState& state, const TBuild& build)>& visit,
                    size_t name_draws = 0) const {
    const size_t boundaries = Syncs() + 1;
    // Two fixed states, two ordered ones, the names drawn, and the rest strict.
    const size_t fixed = 4 + name_draws;
    const size_t strict =
        std::max<size_t>(2, cap / boundaries > fixed ? cap / boundaries - fixed : 0);
    std::mt19937 random(seed);
    Model model(*this);
    size_t boundary = 0;
    for (size_t at = 0; at <= calls_.size(); ++at) {
      const bool end = at == calls_.size();
      if (end || IsSync(calls_[at].type)) {
        std::vector<Choice> choices = {{Kind::kLoseAll, 0, 0}, {Kind::kKeepAll, 0, 0}};
        const size_t names = model.PendingNames(watched_.empty() ? "" : watched_[0]);
        const size_t counts = std::min(strict, names + 1);
        for (size_t i = 0; i < counts; ++i)
          choices.push_back({Kind::kRandom, 0, counts == 1 ? 0 : i * names / (counts - 1)});
        for (size_t i = counts; i < strict; ++i) choices.push_back({Kind::kRandom, 0, SIZE_MAX});
        for (size_t i = 0; i < name_draws; ++i) choices.push_back({Kind::kEachName, 0, 0});
        choices.push_back({Kind::kOrdered, 0, 0});
        choices.push_back({Kind::kOrdered, 0, 0});
        for (Choice& choice : choices) {
          choice.seed = static_cast<uint32_t>(random());
          std::string where = "power cut before call " + std::to_string(at) + " of " +
                              std::to_string(calls_.size()) + " (boundary " +
                              std::to_string(boundary) + "), " + KindName(choice.kind);
          if (choice.kind == Kind::kRandom && choice.names != SIZE_MAX)
            where +=
                ", " + std::to_string(choice.names) + " of " + std::to_string(names) + " names";
          where += ", seed " + std::to_string(choice.seed);
          const TBuild build = [&](size_t watched) { model.Build(watched_.at(watched), choice); };
          if (!visit({where, at}, build)) return;
        }
        ++boundary;
      }
      if (!end) model.Apply(calls_[at], at);
    }
  }

 private:
  using Inode = std::pair<uint64_t, uint64_t>;
  struct Call {
    FileCallType type;
    Inode inode{};
    bool has_inode = false;
    std::string path;
    std::string target;
    int64_t position = 0;
    std::vector<uint8_t> bytes;
  };
  struct Initial {
    std::string folder;
    std::string name;
    Inode inode;
    std::vector<uint8_t> bytes;
  };
  enum class Kind { kLoseAll, kKeepAll, kRandom, kEachName, kOrdered };
  struct Choice {
    Kind kind;
    uint32_t seed;
    size_t names;  // strict: the unsynced name changes kept; SIZE_MAX: a random count
  };

  static const char* KindName(Kind kind) {
    switch (kind) {
      case Kind::kLoseAll:
        return "all unsynced lost";
      case Kind::kKeepAll:
        return "all kept";
      case Kind::kRandom:
        return "strict, random";
      case Kind::kEachName:
        return "names drawn one by one, random";
      case Kind::kOrdered:
        return "ordered, random";
    }
    return "";
  }

  static bool IsSync(FileCallType type) {
    return type == FileCallType::kSync || type == FileCallType::kSyncFolder ||
           type == FileCallType::kSyncAll;
  }

  void ReadWatched() {
    for (const std::string& folder : watched_) {
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) != 0) continue;
        Initial file;
        file.folder = folder;
        file.name = entry.path().filename().string();
        file.inode = {st.st_dev, st.st_ino};
        file.bytes = ReadFile(entry.path());
        initial_.push_back(std::move(file));
      }
    }
  }

  static TPowerCutRecording*& Active() {
    static TPowerCutRecording* active = nullptr;
    return active;
  }

  static std::string Normal(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
  }
  static std::pair<std::string, std::string> Split(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {Normal(path.substr(0, slash + 1)), path.substr(slash + 1)};
  }

  // The path a handle has now; empty once its file was removed.
  static std::string PathOf(FileHandle handle) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(handle);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    const std::string path(target, static_cast<size_t>(n));
    return path.ends_with(" (deleted)") ? std::string() : path;
  }

  static std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  static void Take(const FileCall& call) {
    TPowerCutRecording* self = Active();
    if (self == nullptr) return;
    Call c;
    // A file synced by name is the same sync as one through a handle.
    c.type = call.type == FileCallType::kSyncName ? FileCallType::kSync : call.type;
    c.path = std::string(call.name);
    c.target = std::string(call.new_name);
    c.position = call.position;
    struct stat st {};
    if (call.handle != kNoFileHandle) {
      c.has_inode = ::fstat(call.handle, &st) == 0;
      if (c.path.empty()) c.path = PathOf(call.handle);
    } else if (call.type == FileCallType::kSyncName) {
      c.has_inode = ::stat(c.path.c_str(), &st) == 0;
    } else if (call.type == FileCallType::kRename) {
      c.has_inode = ::stat(c.target.c_str(), &st) == 0;
    }
    if (c.has_inode) c.inode = {st.st_dev, st.st_ino};
    if (call.type == FileCallType::kWrite && call.count > 0) {
      const auto* bytes = static_cast<const uint8_t*>(call.bytes);
      c.bytes.assign(bytes, bytes + call.count);
    }
    if (call.type == FileCallType::kSyncFolder || call.type == FileCallType::kSyncAll)
      c.path = Normal(c.path);
    self->calls_.push_back(std::move(c));
  }

  // The disk as the calls so far left it: what is durable, and what was
  // asked since and not yet synced.
  class Model {
   public:
    explicit Model(const TPowerCutRecording& recording) {
      for (const Initial& file : recording.initial_) {
        const int node = NewNode(file.inode);
        nodes_[static_cast<size_t>(node)].durable = file.bytes;
        Folder& folder = folders_[file.folder];
        folder.durable[file.name] = node;
        folder.current[file.name] = node;
      }
    }

    void Apply(const Call& call, size_t ordinal) {
      switch (call.type) {
        case FileCallType::kCreate: {
          const auto [folder_path, name] = Split(call.path);
          Folder& folder = folders_[folder_path];
          const auto it = folder.current.find(name);
          if (it != folder.current.end() && call.has_inode &&
              nodes_[static_cast<size_t>(it->second)].inode == call.inode) {
            // An existing file emptied.
            nodes_[static_cast<size_t>(it->second)].pending.push_back({ordinal, true, 0, {}});
            by_inode_[call.inode] = it->second;
            break;
          }
          const int node = NewNode(call.inode);
          folder.current[name] = node;
          folder.pending.push_back({ordinal, name, node, {}});
          break;
        }
        case FileCallType::kWrite:
        case FileCallType::kSize: {
          if (!call.has_inode) break;
          if (by_inode_.count(call.inode) == 0 && !call.path.empty()) {
            // Made outside the file layer: its name shows with its first
            // write, and is as new as one made through it.
            const auto [folder_path, name] = Split(call.path);
            Folder& folder = folders_[folder_path];
            const int made = NewNode(call.inode);
            folder.current[name] = made;
            folder.pending.push_back({ordinal, name, made, {}});
          }
          const int node = NodeOf(call.inode);
          nodes_[static_cast<size_t>(node)].pending.push_back(
              {ordinal, call.type == FileCallType::kSize, call.position, call.bytes});
          break;
        }
        case FileCallType::kSync:
        case FileCallType::kSyncName: {
          if (!call.has_inode) break;
          SyncNode(nodes_[static_cast<size_t>(NodeOf(call.inode))]);
          break;
        }
        case FileCallType::kSyncFolder:
          SyncFolder(folders_[call.path]);
          break;
        case FileCallType::kSyncAll:
          for (Node& node : nodes_) SyncNode(node);
          for (auto& [path, folder] : folders_) SyncFolder(folder);
          break;
        case FileCallType::kRename: {
          const auto [from_path, from_name] = Split(call.path);
          const auto [to_path, to_name] = Split(call.target);
          Folder& from = folders_[from_path];
          int node = -1;
          if (const auto it = from.current.find(from_name); it != from.current.end()) {
            node = it->second;
            from.current.erase(it);
          } else {
            node = call.has_inode ? NodeOf(call.inode) : NewNode({});
          }
          Folder& to = folders_[to_path];
          to.current[to_name] = node;
          if (from_path == to_path) {
            // Within one folder the move is one change, never two.
            to.pending.push_back({ordinal, to_name, node, from_name});
          } else {
            from.pending.push_back({ordinal, from_name, -1, {}});
            to.pending.push_back({ordinal, to_name, node, {}});
          }
          break;
        }
        case FileCallType::kDelete: {
          const auto [folder_path, name] = Split(call.path);
          Folder& folder = folders_[folder_path];
          folder.current.erase(name);
          folder.pending.push_back({ordinal, name, -1, {}});
          break;
        }
      }
    }

    size_t PendingNames(const std::string& watched) const {
      const auto it = folders_.find(watched);
      return it == folders_.end() ? 0 : it->second.pending.size();
    }

    void Build(const std::string& watched, const Choice& choice) const {
      namespace fs = std::filesystem;
      const fs::path parked = fs::path(watched) / ".power_cut_parked";
      fs::create_directories(parked);
      for (const auto& entry : fs::directory_iterator(watched)) {
        if (!entry.is_regular_file()) continue;
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) != 0) continue;
        fs::rename(entry.path(), parked / std::to_string(st.st_ino));
      }
      std::mt19937 random(choice.seed);
      // The ordered model keeps every change before one point.
      size_t first = SIZE_MAX;
      size_t last = 0;
      for (const auto& [path, folder] : folders_) {
        for (const NameOp& op : folder.pending) {
          first = std::min(first, op.ordinal);
          last = std::max(last, op.ordinal);
        }
      }
      for (const Node& node : nodes_) {
        for (const ContentOp& op : node.pending) {
          first = std::min(first, op.ordinal);
          last = std::max(last, op.ordinal);
        }
      }
      const size_t point =
          first == SIZE_MAX ? 0 : first + static_cast<size_t>(random() % (last - first + 2));
      const double keep_chance = 0.25 * static_cast<double>(1 + random() % 3);
      std::bernoulli_distribution keep(keep_chance);

      const auto folder_it = folders_.find(watched);
      if (folder_it == folders_.end()) return;
      const Folder& folder = folder_it->second;
      std::map<std::string, int> names = folder.durable;
      size_t kept_names = 0;
      switch (choice.kind) {
        case Kind::kLoseAll:
          break;
        case Kind::kKeepAll:
          kept_names = folder.pending.size();
          break;
        case Kind::kRandom:
          kept_names = choice.names != SIZE_MAX ? std::min(choice.names, folder.pending.size())
                                                : random() % (folder.pending.size() + 1);
          break;
        case Kind::kOrdered:
          while (kept_names < folder.pending.size() && folder.pending[kept_names].ordinal < point)
            ++kept_names;
          break;
        case Kind::kEachName: {
          // Each name that differs from its last synced state, on its own.
          std::map<std::string, int> drawn = folder.durable;
          std::map<std::string, bool> seen;
          for (const auto& [name, node] : folder.durable) seen[name] = true;
          for (const auto& [name, node] : folder.current) seen[name] = true;
          for (const auto& [name, unused] : seen) {
            const auto was = folder.durable.find(name);
            const auto is = folder.current.find(name);
            const bool changed = was == folder.durable.end() || is == folder.current.end() ||
                                 was->second != is->second;
            if (!changed || (random() & 1) == 0) continue;
            if (is == folder.current.end()) {
              drawn.erase(name);
            } else {
              drawn[name] = is->second;
            }
          }
          names = std::move(drawn);
          break;
        }
      }
      for (size_t i = 0; i < kept_names; ++i) {
        const NameOp& op = folder.pending[i];
        if (!op.from.empty()) names.erase(op.from);
        if (op.node < 0) {
          names.erase(op.name);
        } else {
          names[op.name] = op.node;
        }
      }
      for (const auto& [name, node_number] : names) {
        const Node& node = nodes_[static_cast<size_t>(node_number)];
        std::vector<uint8_t> bytes = node.durable;
        for (const ContentOp& op : node.pending) {
          bool whole = false;
          bool torn = false;
          switch (choice.kind) {
            case Kind::kLoseAll:
              break;
            case Kind::kKeepAll:
              whole = true;
              break;
            case Kind::kRandom:
            case Kind::kEachName:
              torn = true;
              break;
            case Kind::kOrdered:
              whole = op.ordinal + 1 < point;
              torn = op.ordinal + 1 == point;
              break;
          }
          if (!whole && !torn) continue;
          if (op.cut) {
            if (whole || keep(random)) bytes.resize(static_cast<size_t>(op.position), 0);
            continue;
          }
          // Sector by sector, each on its own when torn.
          const int64_t end = op.position + static_cast<int64_t>(op.bytes.size());
          for (int64_t at = op.position; at < end;) {
            const int64_t next = std::min(end, (at / kSector + 1) * kSector);
            if (whole || keep(random)) {
              if (static_cast<int64_t>(bytes.size()) < next)
                bytes.resize(static_cast<size_t>(next), 0);
              std::copy(op.bytes.begin() + (at - op.position),
                        op.bytes.begin() + (next - op.position), bytes.begin() + at);
            }
            at = next;
          }
        }
        const fs::path file = fs::path(watched) / name;
        const fs::path own = parked / std::to_string(node.inode.second);
        std::error_code missing;
        if (node.inode.second != 0 && fs::exists(own, missing)) fs::rename(own, file);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
      }
    }

   private:
    struct ContentOp {
      size_t ordinal;
      bool cut;
      int64_t position;  // write: offset; cut: the new size
      std::vector<uint8_t> bytes;
    };
    struct Node {
      Inode inode{};
      std::vector<uint8_t> durable;
      std::vector<ContentOp> pending;
    };
    struct NameOp {
      size_t ordinal;
      std::string name;
      int node;          // -1: the name goes
      std::string from;  // a move within the folder: the name it had
    };
    struct Folder {
      std::map<std::string, int> durable;
      std::map<std::string, int> current;
      std::vector<NameOp> pending;
    };

    int NewNode(const Inode& inode) {
      nodes_.push_back({inode, {}, {}});
      const int node = static_cast<int>(nodes_.size() - 1);
      by_inode_[inode] = node;
      return node;
    }
    int NodeOf(const Inode& inode) {
      const auto it = by_inode_.find(inode);
      return it != by_inode_.end() ? it->second : NewNode(inode);
    }
    static void SyncNode(Node& node) {
      for (const ContentOp& op : node.pending) {
        if (op.cut) {
          node.durable.resize(static_cast<size_t>(op.position), 0);
          continue;
        }
        const size_t end = static_cast<size_t>(op.position) + op.bytes.size();
        if (node.durable.size() < end) node.durable.resize(end, 0);
        std::copy(op.bytes.begin(), op.bytes.end(),
                  node.durable.begin() + static_cast<std::ptrdiff_t>(op.position));
      }
      node.pending.clear();
    }
    static void SyncFolder(Folder& folder) {
      folder.durable = folder.current;
      folder.pending.clear();
    }

    std::vector<Node> nodes_;
    std::map<Inode, int> by_inode_;
    std::map<std::string, Folder> folders_;
  };

  std::vector<std::string> watched_;
  std::vector<Initial> initial_;
  std::vector<Call> calls_;
};

}  // namespace kt7::test
