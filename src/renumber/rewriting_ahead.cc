#include "renumber/rewriting_ahead.h"

#include <exception>

#include "base/error_address.h"
#include "replace/replacement_session.h"

namespace renumbra {

namespace {

// Raised from a helper's rewrite for what is the run's own thread's to do: room on the disk that
// only completing replacements can give, or a data file's second name, which only the backup
// folder in use can tell to be the run's own.
struct LeftToTheRun {};

}  // namespace

RewritingAhead::RewritingAhead(RunState& state, Host& host)
    : state_(state),
      host_(host),
      rule_(rewrite_rule(state, host)),
      most_ahead_(host.replacements().most_prepared_ahead()) {
  if (most_ahead_ == 0) return;
  // One for each helper, and one for this thread, which prepares a file no helper has taken.
  unsigned helpers = host.replacements().preparers().helpers();
  for (unsigned i = 0; i <= helpers; ++i) {
    auto& table = tables_.emplace_back(
        std::make_unique<FileTable>(host.drives().file_system(), host.drives()));
    table->accept_second_names(
        [](const Location&, const os::FileStamp&) -> bool { throw LeftToTheRun{}; });
  }
}

RewritingAhead::~RewritingAhead() { give_up_ahead(); }

void RewritingAhead::rewrite(const Bytes& base_name) {
  // Files given up are done here in their turn before any other is given to a helper, so that
  // no companion is under way while they make room.
  if (here_) complete_all();
  if (most_ahead_ == 0) {
    state_.base_name = base_name;
    note(base_name, rewrite_named_data_file(state_, host_));
    return;
  }
  while (ahead_.size() >= most_ahead_) complete_oldest();
  Ahead& file = ahead_.emplace_back();
  file.base_name = base_name;
  file.given = true;
  // The deque keeps the file where it is while later ones are added and older ones taken.
  host_.replacements().preparers().give([this, &file](unsigned helper) { prepare(file, helper); });
}

void RewritingAhead::complete_all() {
  while (!ahead_.empty()) complete_oldest();
  here_ = false;
}

void RewritingAhead::prepare(Ahead& file, unsigned helper) noexcept {
  ReplacementSession& replacements = host_.replacements();
  try {
    file.names = locate_rewrite(host_.drives(), file.base_name);
    if (!file.names) {
      file.prepared.emplace().outcome = RewriteOutcome::kMissing;
      return;
    }
    file.prepared =
        prepare_rewrite(rule_, *tables_[helper], *file.names,
                        [&replacements](const Location& companion, std::uint64_t length) {
                          if (!replacements.take_room_at_once(companion, length)) {
                            throw LeftToTheRun{};
                          }
                        });
  } catch (const LeftToTheRun&) {
    // Nothing prepared: the run's own thread does it.
  } catch (...) {
    // Raised in its turn, as it would have been one file at a time.
    file.failure = std::current_exception();
  }
}

void RewritingAhead::complete_oldest() {
  Ahead& oldest = ahead_.front();
  if (oldest.given) {
    host_.replacements().preparers().await_oldest();
    oldest.given = false;
  }
  Ahead file = std::move(oldest);
  ahead_.pop_front();
  try {
    complete(file);
  } catch (...) {
    give_up(file);
    throw;
  }
}

void RewritingAhead::complete(Ahead& file) {
  state_.base_name = file.base_name;
  if (file.failure) {
    give_up_ahead();
    show_progress(host_, file.base_name);
    std::rethrow_exception(file.failure);
  }
  if (!file.prepared) {
    give_up_ahead();
    note(file.base_name, rewrite_named_data_file(state_, host_));
    return;
  }
  show_progress(host_, file.base_name);
  if (!file.names) return;  // the listing holds no such file
  PreparedRewrite prepared = std::move(*file.prepared);
  file.prepared.reset();
  note(file.base_name, complete_rewrite(state_, host_, *file.names, std::move(prepared)));
}

void RewritingAhead::give_up_ahead() noexcept {
  if (most_ahead_ == 0) return;
  here_ = true;
  host_.replacements().preparers().drop_waiting();
  for (Ahead& file : ahead_) {
    give_up(file);
    file.given = false;
    file.failure = nullptr;  // met again here, if it is not gone
  }
}

void RewritingAhead::give_up(Ahead& file) noexcept {
  if (!file.prepared) return;
  std::optional<PreparedReplacement> replacement = std::move(file.prepared->replacement);
  file.prepared.reset();
  if (!replacement) return;
  try {
    replacement->written.close();
    host_.drives().file_system().remove(DriveTable::host_path(replacement->companion));
    host_.drives().note_removed(replacement->companion);
  } catch (const SystemError&) {
    // Left behind: the next run empties it.
  }
}

void RewritingAhead::note(const Bytes& base_name, RewriteOutcome outcome) {
  if (outcome == RewriteOutcome::kChangedWhileRead) changed_.push_back(base_name);
}

}  // namespace renumbra
