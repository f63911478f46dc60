/*
 * Runs the platform side of the page's save and open facilities through GTK and GIO.
 * show_save_dialog builds a native save chooser and stores the completion callback in a heap
 * SaveJob attached to the dialog's response signal. on_save_response later takes that job back,
 * reads the chosen file and calls the callback. The two launch functions hand an address to GIO's
 * default handler: one returns the failure, the other only prints it.
 */
#include "shell/desktop/system_dialogs.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "shell/desktop/glib_error.h"

namespace tessaloom::shell {
namespace {

struct SaveJob {
  SaveDialogDone done;
};

// Adopts the SaveJob, so it is freed after this single response. Any response other than accept,
// or an accept without a filename, yields no path.
void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<SaveJob> job(static_cast<SaveJob*>(data));
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = file;
      g_free(file);
    }
  }
  // Drops the reference returned by gtk_file_chooser_native_new before the callback runs, so the
  // callback never sees the dialog.
  g_object_unref(dialog);
  job->done(std::move(chosen));
}

}  // namespace

void show_save_dialog(GtkWindow* parent, const SaveDialogRequest& request, SaveDialogDone done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("保存", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "保存(_S)", "取消(_C)");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  const std::filesystem::path wanted(request.default_path);
  // An absolute default such as "/home/u/a.txt" opens in "/home/u" with "a.txt" filled in; a bare
  // name like "a.txt" only fills the name field.
  if (wanted.is_absolute() && wanted.has_parent_path()) {
    gtk_file_chooser_set_current_folder(chooser, wanted.parent_path().c_str());
    gtk_file_chooser_set_current_name(chooser, wanted.filename().c_str());
  } else if (!request.default_path.empty()) {
    gtk_file_chooser_set_current_name(chooser, request.default_path.c_str());
  }
  for (const SaveFilter& filter : request.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions)
      gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), new SaveJob{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

Status launch_with_system(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
    return fail("无法打开地址：" + take_error_text(error));
  return ok_status();
}

void open_in_system_browser(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
    std::fprintf(stderr, "无法用系统浏览器打开 %s：%s\n", uri.c_str(), take_error_text(error).c_str());
}

}  // namespace tessaloom::shell
