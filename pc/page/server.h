// The page's server for one card, on the loopback address only: its routes,
// who it admits (Host, the run's token, the page's origin), its headers, and
// the installations and removals it runs. The card is the only state.
#pragma once

#include <memory>
#include <string>

#include "card.h"

class PageServer {
  public:
    // `program`: --program, or empty.
    PageServer(const CliCard& card, const std::string& program);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    // Sets the host platform up on the card once, makes the token and the
    // page. False with `error` when the card cannot be used or no random bytes
    // came; `warning` gets a note when forwarders cannot be told from other
    // titles (the server still serves).
    bool prepare(std::string* error, std::string* warning);
    // Binds 127.0.0.1:`port` (0: one the system picks). False with `error`.
    bool bind(int port, std::string* error);
    // The page's address with its token, once bound.
    std::string url() const;
    // Serves until stop(); false when it stopped on an error.
    bool listen();
    // From any thread: a question waiting is answered No, the installation
    // ends as the flow ends it (a copy under way is finished first) and the
    // server stops. A stop that comes before listening waits for it.
    void stop();
    // Lets a run still going end and waits for it.
    void finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};
