// A peer for the desktop tests: a GTK window whose content is a web view (as in a mail client
// or a browser built on the toolkit), showing the page file named on the command line. The
// page runs in the engine's own process, so its accessibility tree hangs below the window's
// through an embedding socket.
//
//   web_page_window <title> <page.html>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: web_page_window <title> <page.html>\n");
        return 2;
    }
    // The virtual test display has no GPU.
    g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argv[1]);
    gtk_window_set_default_size(GTK_WINDOW(window), 420, 300);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // A control of the window's own next to the page, as real programs have.
    gtk_box_pack_start(GTK_BOX(box), gtk_button_new_with_label("Toolbar"), FALSE, FALSE, 0);
    GtkWidget* view = webkit_web_view_new();
    gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);

    gchar* uri = g_filename_to_uri(argv[2], nullptr, nullptr);
    if (uri == nullptr) {
        std::fprintf(stderr, "web_page_window: %s is not an absolute file name\n", argv[2]);
        return 2;
    }
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
