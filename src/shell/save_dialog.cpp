#include "save_dialog.h"

#include "glib_ptr.h"
#include "main_thread.h"
#include "web_process_options.h"

#include <gtk/gtk.h>

#include <memory>

namespace tarnwell {

namespace {

GtkWindow* active_window()
{
    auto* application = g_application_get_default();
    if (!application || !GTK_IS_APPLICATION(application))
        return nullptr;
    return gtk_application_get_active_window(GTK_APPLICATION(application));
}

struct DialogState {
    SavePathAnswer answer;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data)
{
    std::unique_ptr<DialogState> state(static_cast<DialogState*>(data));
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
        GCharPtr chosen(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
        if (chosen.get())
            path = std::string(chosen.get());
    }
    // The dialog holds the last reference to itself until here.
    g_object_unref(dialog);
    state->answer(std::move(path));
}

void show_dialog(std::string const& suggested_name, SavePathAnswer answer)
{
    auto* dialog = gtk_file_chooser_native_new("Save Attachment", active_window(), GTK_FILE_CHOOSER_ACTION_SAVE,
        "_Save", "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_current_folder(chooser, downloads_folder().c_str());
    gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // Adopted again by on_response, which every native dialog reaches once.
    auto state = std::make_unique<DialogState>(DialogState { std::move(answer) });
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), state.release());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

} // namespace

std::string downloads_folder()
{
    if (char const* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
        return downloads;
    return g_get_home_dir();
}

void choose_save_path_with_dialog(std::string const& suggested_name, SavePathAnswer answer,
    Automation automation, std::string const& automation_save_dir)
{
    if (automation == Automation::On && !automation_save_dir.empty()) {
        GCharPtr path(g_build_filename(automation_save_dir.c_str(), suggested_name.c_str(), nullptr));
        answer(std::string(path.get()));
        return;
    }
    post_to_main([suggested_name, answer = std::move(answer)]() mutable { show_dialog(suggested_name, std::move(answer)); });
}

Result<void> open_file_with_default_application(std::string const& path)
{
    GErrorHolder error;
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, error.out()));
    if (!uri.get())
        return make_error(error.message());
    if (!g_app_info_launch_default_for_uri(uri.get(), launch_context_for_opened_program().get(), error.out()))
        return make_error(error.message());
    return {};
}

} // namespace tarnwell
