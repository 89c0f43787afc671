// The page's server with a gate before its threads: a connection is served
// only once its whole request head has come, within a deadline, and one whose
// head does not carry the run's token gets a small pool of its own and one
// request. The heads still coming are watched by one thread, so connections
// that dribble cannot take the threads that answer the page.
#pragma once

#include <httplib.h>

#include <functional>
#include <memory>
#include <string>

class GatedServer : public httplib::Server {
  public:
    // `admits` tells from a request's target (path and query) whether it
    // carries the token.
    explicit GatedServer(std::function<bool(const std::string& target)> admits);
    ~GatedServer() override;

    // From a handler: the connection closes once this response is out.
    static void closeAfterResponse();
    static bool closesAfterResponse();

    static constexpr int HEAD_SECONDS = 5;      // a whole request head, first byte to last
    static constexpr size_t HEAD_BYTES = 8192;  // a request head's largest size
    static constexpr size_t WAITING_MAX = 512;  // heads watched at once; the oldest goes
    static constexpr size_t ADMITTED_THREADS = 8;
    static constexpr size_t OTHER_THREADS = 2;

  private:
    bool process_and_close_socket(socket_t socket) override;
    void serve(socket_t socket, bool admitted);

    struct Gate;
    std::unique_ptr<Gate> gate_;
};
