// Process entry: start-up in the order the service needs. There is no orderly stop: the process
// runs until the operating system ends it.
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "config/catalogue.hpp"
#include "http/port.hpp"
#include "http/server.hpp"
#include "log/fatal.hpp"
#include "log/filter.hpp"
#include "log/output.hpp"
#include "service/load_config.hpp"
#include "service/routes.hpp"
#include "service/state.hpp"
#include "upstream/client.hpp"

namespace asio = boost::asio;
using namespace morvel;

namespace {

std::string describe(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace

int main() {
    // The run time: one io_context run by one thread per core, the initial thread among them.
    const unsigned thread_count = std::max(1u, std::thread::hardware_concurrency());
    std::optional<asio::io_context> context;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
    std::vector<std::jthread> workers;
    try {
        context.emplace(static_cast<int>(thread_count));
        keep_running.emplace(context->get_executor());
        for (unsigned i = 1; i < thread_count; ++i) workers.emplace_back([&context] { context->run(); });
    } catch (const std::exception& error) {
        log::fatal("Failed building the Runtime", error.what());
    }

    const bool colour = log::colour_wanted(std::getenv("NO_COLOR"), isatty(STDERR_FILENO) == 1);
    if (auto installed = log::install(log::filter_from_env(std::getenv("SPDLOG_LEVEL")), colour); !installed) {
        log::fatal("Unable to install global subscriber", installed.error());
    }

    const std::uint16_t port = http::parse_port(std::getenv("AI_MORVEL_PORT"));
    auto catalogue = config::build_catalogue(service::load_config());
    auto client = upstream::make_client();
    if (!client) log::fatal("Failed building the HTTP client", client.error());
    const service::ProxyState state{std::make_shared<service::SharedCatalogue>(std::move(catalogue)), *std::move(client)};
    const char* allowed_hosts = std::getenv("AI_MORVEL_ALLOWED_HOSTS");
    auto router = std::make_shared<const http::Router>(service::make_routes(
        state, access::LocalRequestRule::from_allowed_hosts(allowed_hosts ? allowed_hosts : "")));

    log::event(log::logger(log::kService), spdlog::level::info, {},
               "morvel-proxy listening on http://127.0.0.1:" + std::to_string(port));
    auto acceptor = http::bind_loopback(*context, port);
    if (!acceptor) log::fatal("bind", acceptor.error());

    asio::co_spawn(*context, http::accept_loop(*std::move(acceptor), std::move(router)),
                   [](std::exception_ptr failure) {
                       if (failure) log::fatal("serve", describe(failure));
                   });
    context->run();
    return 0;
}
