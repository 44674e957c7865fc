#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veltrix::test
{
// A fake web service that keeps every request's header lines exactly as they
// arrived (HTTP libraries drop a header whose value is empty, which is the very
// line some tests look for). It answers one request per connection, from a
// table of method and address, 404 otherwise.
class HeaderLineService
{
public:
    struct Request
    {
        std::string method, target;
        std::vector<std::string> headerLines;   // as received, without "\r\n"

        // The value after "Name:" and the spaces that follow; "<absent>" without such a line.
        std::string header (const std::string& name) const;
    };

    HeaderLineService();
    ~HeaderLineService();

    std::string baseUrl() const;
    void answer (const std::string& method, const std::string& target, int status, const std::string& body);
    std::vector<Request> received() const;

private:
    void serve();
    void handle (int connection);

    int listener = -1;
    int port = 0;
    std::thread thread;
    mutable std::mutex lock;
    std::map<std::string, std::pair<int, std::string>> answers;
    std::vector<Request> requests;
};
} // namespace veltrix::test
