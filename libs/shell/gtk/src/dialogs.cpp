// The shell-open hand-off and the native dialogs; each dialog runs on the
// event-loop thread and answers through its callback there.
#include <algorithm>
#include <filesystem>
#include <iostream>

#include "backend.hpp"

namespace shell::gtk {
namespace {

GtkWindow* parent_of(Backend& b) {
  return b.main_window && b.main_window->widget ? GTK_WINDOW(b.main_window->widget) : nullptr;
}

template <class Fn>
void on_response(GtkWidget* dialog, Fn fn) {
  auto* boxed = new Fn(std::move(fn));
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        run_guarded("dialog answer", [&] { (*static_cast<Fn*>(data))(d, response); });
      }),
      boxed,
      [](gpointer data, GClosure*) { delete static_cast<Fn*>(data); }, GConnectFlags(0));
}

// A modal message box over the main window, titled with the window's title
// (which the application gives), with OK or OK and Cancel.
GtkWidget* new_message_box(Backend& b, const char* text, bool question, GtkMessageType type = GTK_MESSAGE_INFO) {
  GtkWidget* box = gtk_message_dialog_new(parent_of(b), GTK_DIALOG_MODAL, question ? GTK_MESSAGE_QUESTION : type,
                                          question ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text);
  gtk_window_set_title(GTK_WINDOW(box), b.config.window.title.c_str());
  // A long unbroken word (a path, a page's text) wraps too, rather than widen
  // the box past the screen, and without a hyphen that the text does not hold.
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box));
  GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* l = labels; l; l = l->next) {
    if (!GTK_IS_LABEL(l->data)) continue;
    gtk_label_set_line_wrap_mode(GTK_LABEL(l->data), PANGO_WRAP_WORD_CHAR);
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
    gtk_label_set_attributes(GTK_LABEL(l->data), attrs);
    pango_attr_list_unref(attrs);
  }
  g_list_free(labels);
  return box;
}

// The box answers the page: it is closed with the page's process.
void belongs_to_page(Backend& b, GtkWidget* box) {
  b.page_boxes.push_back(box);
  g_signal_connect(box, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                     std::erase(static_cast<Backend*>(data)->page_boxes, w);
                   }),
                   &b);
}

// Shows the box; once it is closed, `done` hears whether it was answered OK.
void show_box(Backend& b, GtkWidget* box, std::function<void(bool)> done, bool for_page) {
  on_response(box, [done](GtkDialog* d, gint response) {
    gtk_widget_destroy(GTK_WIDGET(d));
    done(response == GTK_RESPONSE_OK);
  });
  if (for_page) belongs_to_page(b, box);
  gtk_widget_show(box);
}

}  // namespace

namespace {

// Answers, as dismissed, every dialog that stands over the box. GTK asks some
// of its own questions (the chooser's "replace?") in a loop nested in the
// box's answer; answered, that loop returns once the main loop turns again.
void answer_dialogs_over(GtkWidget* box) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l; l = l->next) g_object_ref(l->data);  // an answer may destroy any of them
  for (GList* l = windows; l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    int depth = 0;
    for (GtkWindow* over = gtk_window_get_transient_for(w); over && depth < 16;
         over = gtk_window_get_transient_for(over), ++depth) {
      if (GTK_WIDGET(over) != box) continue;
      if (GTK_IS_DIALOG(w)) gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_DELETE_EVENT);
      break;
    }
  }
  g_list_free_full(windows, g_object_unref);
}

bool still_open(const Backend& b, GtkWidget* box) { return std::ranges::find(b.page_boxes, box) != b.page_boxes.end(); }

struct PendingClose {
  Backend* backend;
  GtkWidget* box;  // held, so that its address names no other box meanwhile
};

// Answers the box as dismissed from the main loop itself, once no loop is
// nested in it: closed from within GTK's question, the box would take the
// question with it while that loop still holds it.
gboolean close_when_unnested(gpointer data) {
  auto* pending = static_cast<PendingClose*>(data);
  if (g_main_depth() > 1) {
    answer_dialogs_over(pending->box);
    g_timeout_add(20, close_when_unnested, pending);
    return G_SOURCE_REMOVE;
  }
  // Its response handler answers the page's command and destroys it, which takes it off the list.
  if (still_open(*pending->backend, pending->box))
    gtk_dialog_response(GTK_DIALOG(pending->box), GTK_RESPONSE_DELETE_EVENT);
  g_object_unref(pending->box);
  delete pending;
  return G_SOURCE_REMOVE;
}

}  // namespace

void close_page_boxes(Backend& b) {
  // This may run inside a loop nested in a box (the page's process can die while
  // GTK asks its question): nothing is destroyed here, and no box takes an answer from the user meanwhile.
  const auto boxes = b.page_boxes;  // an answer may take a box off the list
  for (GtkWidget* box : boxes) {
    if (!still_open(b, box)) continue;
    gtk_widget_set_sensitive(box, FALSE);
    answer_dialogs_over(box);
    g_idle_add(close_when_unnested, new PendingClose{&b, GTK_WIDGET(g_object_ref(box))});
  }
}

void open_with_default_handler(const std::string& url) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
    std::cerr << "[shell] open failed: " << (err ? err->message : "unknown") << "\n";
    g_clear_error(&err);
  }
}

namespace {

// The page takes a path as JSON text, which holds only UTF-8: a chosen path in
// another encoding (a folder named in Latin-1, or names kept in another
// charset) is refused in a box, whose closing answers the page as cancelled.
void refuse_path(Backend& b, const char* path, std::function<void(std::optional<std::string>)> done) {
  char* shown = g_filename_display_name(path);
  const gchar** charsets = nullptr;
  const bool utf8_names = g_get_filename_charsets(&charsets);
  const std::string why =
      utf8_names ? std::string("its name, or the name of a folder it is in, is not valid UTF-8 text.")
                 : std::string("file names here are kept in ") + charsets[0] +
                       ", and only a name that is valid UTF-8 text as well can be used, such as one of ASCII characters.";
  GtkWidget* box = new_message_box(b, "This folder or file name cannot be used.", false, GTK_MESSAGE_WARNING);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "“%s”: %s Choose another folder or name.",
                                           shown, why.c_str());
  g_free(shown);
  show_box(b, box, [done](bool) { done(std::nullopt); }, true);
}

}  // namespace

void show_save_dialog(Backend& b, const Json& options, std::function<void(std::optional<std::string>)> done) {
  post_to_main([&b, options, done] {
    GtkWidget* dialog = gtk_file_chooser_dialog_new("Save", parent_of(b), GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (options.is_object() && options.contains("defaultPath") && options["defaultPath"].is_string()) {
      std::filesystem::path p = options["defaultPath"].get<std::string>();
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    }
    if (options.is_object() && options.contains("filters") && options["filters"].is_array() &&
        !options["filters"].empty() && options["filters"][0].is_object()) {
      const Json& f = options["filters"][0];
      GtkFileFilter* filter = gtk_file_filter_new();
      if (f.contains("name") && f["name"].is_string())
        gtk_file_filter_set_name(filter, f["name"].get<std::string>().c_str());
      if (f.contains("extensions") && f["extensions"].is_array())
        for (const auto& ext : f["extensions"])
          if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    on_response(dialog, [&b, done](GtkDialog* d, gint response) {
      char* name = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d)) : nullptr;
      gtk_widget_destroy(GTK_WIDGET(d));
      if (name && !g_utf8_validate(name, -1, nullptr))
        refuse_path(b, name, done);
      else
        done(name ? std::optional<std::string>(name) : std::nullopt);
      g_free(name);
    });
    belongs_to_page(b, dialog);
    gtk_widget_show(dialog);
  });
}

void show_message_box(Backend& b, const std::string& text, bool question, std::function<void(bool)> done,
                      bool for_page) {
  post_to_main([&b, text, question, done, for_page] {
    show_box(b, new_message_box(b, text.c_str(), question), done, for_page);
  });
}

namespace {

// Answers one of the page's script dialogs from a native box's response, then
// lets the page go on.
void answer_script_dialog(WebKitScriptDialog* dialog, GtkEntry* entry, bool ok) {
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      if (ok) webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(entry));
      break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: webkit_script_dialog_confirm_set_confirmed(dialog, ok); break;
    default: break;
  }
  webkit_script_dialog_close(dialog);
  webkit_script_dialog_unref(dialog);
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* b = static_cast<Backend*>(data);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  const bool question = type != WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* box = new_message_box(*b, webkit_script_dialog_get_message(dialog), question);
  GtkEntry* entry = nullptr;
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    entry = GTK_ENTRY(gtk_entry_new());
    gtk_entry_set_text(entry, webkit_script_dialog_prompt_get_default_text(dialog));
    gtk_entry_set_activates_default(entry, TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    gtk_box_pack_end(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(box))), GTK_WIDGET(entry), FALSE, FALSE, 6);
    gtk_widget_show(GTK_WIDGET(entry));
    gtk_widget_grab_focus(GTK_WIDGET(entry));
  }
  // Answered when the box closes; the page waits until then.
  webkit_script_dialog_ref(dialog);
  on_response(box, [dialog, entry](GtkDialog* d, gint response) {
    answer_script_dialog(dialog, entry, response == GTK_RESPONSE_OK);
    gtk_widget_destroy(GTK_WIDGET(d));
  });
  belongs_to_page(*b, box);
  gtk_widget_show(box);
  return TRUE;
}

}  // namespace

void answer_script_dialogs(Backend& b, WebKitWebView* view) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), &b);
}

}  // namespace shell::gtk
