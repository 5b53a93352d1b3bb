#pragma once

#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/run_state.h"
#include "host/files/files.h"
#include "host/host.h"
#include "renumber/record_rewriting.h"

namespace renumbra {

// Rewrites data files in the order given, as rewrite_named_data_file does one after the other,
// while the replacement session's helpers prepare the next ones (names resolved, open, copy into
// the companion, attributes), each with a file table of its own. The run's own thread shows each
// file, notes it and adds its replacement in that order, so the groups, the report and the failures
// come as they would one file at a time: a helper's failure is raised in its file's turn, once the
// companions prepared after it are removed. A file that needs room on the disk that a helper
// cannot take (the companions of others may be under way), or that has a second name, is done
// again here, and so is every file prepared after it, its companion removed first so that it
// holds no room; then helpers take the next files again. Where no file may be prepared ahead,
// every file is done here.
class RewritingAhead {
 public:
  RewritingAhead(RunState& state, Host& host);
  RewritingAhead(const RewritingAhead&) = delete;
  RewritingAhead& operator=(const RewritingAhead&) = delete;
  // Removes the companions prepared and not added (a run that ends on a failure).
  ~RewritingAhead();

  // Rewrites base_name.DAT, here or ahead; completes the oldest files once enough are ahead.
  void rewrite(const Bytes& base_name);
  // Completes every file given.
  void complete_all();
  // The base names of the files that another program changed while they were read, in order.
  std::vector<Bytes> take_changed() { return std::move(changed_); }

 private:
  struct Ahead {
    Bytes base_name;
    std::optional<RewriteNames> names;  // as the helper resolved them; none: no such file
    bool given = false;                 // to a helper, not yet waited for
    // What the helper made of it; none when it failed, or left it to the run's own thread.
    std::optional<PreparedRewrite> prepared;
    std::exception_ptr failure;
  };

  void prepare(Ahead& file, unsigned helper) noexcept;
  void complete_oldest();
  void complete(Ahead& file);
  // The files prepared ahead are given up, to be done here in their turn.
  void give_up_ahead() noexcept;
  // Removes the companion prepared for `file`, if any.
  void give_up(Ahead& file) noexcept;
  void note(const Bytes& base_name, RewriteOutcome outcome);

  RunState& state_;
  Host& host_;
  RewriteRule rule_;
  std::size_t most_ahead_;
  std::vector<std::unique_ptr<FileTable>> tables_;  // one for each thread that prepares
  std::deque<Ahead> ahead_;
  bool here_ = false;  // the files in ahead_ are to be done here
  std::vector<Bytes> changed_;
};

}  // namespace renumbra
