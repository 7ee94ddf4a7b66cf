/*
 * Lends out curl easy handles, last returned first, and gets them back through each Handle's
 * deleter, which holds the pool only weakly.
 */
#include "upstream/curl/handles.hpp"

#include "upstream/curl/library.hpp"

namespace morvel::upstream {

HandlePool::~HandlePool() {
    for (CURL* easy : spare_) curl().easy_cleanup(easy);
}

HandlePool::Handle HandlePool::take() {
    CURL* easy = nullptr;
    if (!spare_.empty()) {
        easy = spare_.back();
        spare_.pop_back();
    } else {
        easy = curl().easy_init();
    }
    // If easy_init gave null, the unique_ptr is empty and never runs its deleter.
    return Handle(easy, Return{weak_from_this()});
}

void HandlePool::Return::operator()(CURL* easy) const {
    if (const auto owner = pool.lock()) {
        owner->give_back(easy);
    } else {
        curl().easy_cleanup(easy);
    }
}

void HandlePool::give_back(CURL* easy) {
    // Reset before keeping, so no option or pointer of the ended transfer reaches the next.
    curl().easy_reset(easy);
    if (spare_.size() < kept_) {
        spare_.push_back(easy);
        return;
    }
    curl().easy_cleanup(easy);
}

}  // namespace morvel::upstream
