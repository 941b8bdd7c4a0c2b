#include "main_thread.h"

#include <glib.h>

#include <memory>

namespace tarnwell {

void post_to_main(std::function<void()> work)
{
    using Work = std::function<void()>;
    // The idle source owns the closure; the destroy notifier frees it.
    auto closure = std::make_unique<Work>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            (*static_cast<Work*>(data))();
            return G_SOURCE_REMOVE;
        },
        closure.release(),
        +[](gpointer data) { std::unique_ptr<Work>(static_cast<Work*>(data)); });
}

} // namespace tarnwell
