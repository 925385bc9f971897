/*
 * Holds one process-wide record of the frontmost application and two observer lists, and runs the
 * observers synchronously inside the call that reports a change. Clearing it for a test drops the
 * observers too.
 */
#include "platform/imk/host_focus.h"

#include <vector>

namespace zavo::platform::HostFocus {
namespace {

struct State {
  std::optional<App> frontmost;
  std::vector<Observer> observers;
  std::vector<SourceObserver> sourceObservers;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

std::optional<App> frontmost() { return state().frontmost; }

void activate(const App& app) {
  State& s = state();
  // Compared before the overwrite below; with equal pids, only a differing bundle identifier
  // counts as a change.
  bool changed = !s.frontmost || s.frontmost->pid != app.pid ||
                 s.frontmost->bundleIdentifier != app.bundleIdentifier;
  s.frontmost = app;
  if (!changed) return;
  // Iterates over a copy, so an observer may register another without invalidating the loop; the
  // newcomer first hears the next change.
  auto observers = s.observers;
  for (auto& o : observers) o();
}

void clearForTesting() { state() = State(); }

void observeActivation(Observer observer) { state().observers.push_back(std::move(observer)); }

void observeSelectedSource(SourceObserver observer) {
  state().sourceObservers.push_back(std::move(observer));
}

void selectedSourceChanged(const std::string& sourceID) {
  auto observers = state().sourceObservers;
  for (auto& o : observers) o(sourceID);
}

}  // namespace zavo::platform::HostFocus
