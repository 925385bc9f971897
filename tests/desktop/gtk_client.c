/* A GTK 3 host for the desktop test: a window with a text entry, a password entry (hidden
 * text: GTK keeps such entries away from input methods) and a PIN entry (visible text whose
 * purpose tells the input method it is secret). It reads commands from standard input, one
 * per line:
 *   focus plain|secret|pin   give the entry the keyboard focus
 *   clear                    empty the entries
 *   caret N                  put the text entry's caret at character N (as a click would)
 *   text TEXT                put TEXT in the text entry, the caret after it (as a paste would)
 *   dump PATH                write "plain=...\nsecret=...\npin=...\npreedit=...\n" to PATH
 *   point N PATH             write "X Y" to PATH: the screen point before character N of the
 *                            text entry, halfway down its line (where a click puts the caret)
 *   shot PATH            save the window as a PNG image
 *   screen PATH          save the whole screen (with the candidate panel) as a PNG image
 * and prints "ready <window id>" once its window is mapped. */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static GtkWidget* g_window;
static GtkWidget* g_plain;
static GtkWidget* g_secret;
static GtkWidget* g_pin;
static char g_preedit[1024];

static void on_preedit(GtkEntry* entry, gchar* preedit, gpointer data) {
  (void)entry;
  (void)data;
  snprintf(g_preedit, sizeof g_preedit, "%s", preedit ? preedit : "");
}

static void write_atomically(const char* path, const char* text) {
  char tmp[4096];
  snprintf(tmp, sizeof tmp, "%s.tmp", path);
  FILE* f = fopen(tmp, "w");
  if (!f) return;
  fputs(text, f);
  fclose(f);
  rename(tmp, path);
}

static void run_command(char* line) {
  line[strcspn(line, "\r\n")] = 0;
  if (strcmp(line, "focus plain") == 0) {
    gtk_widget_grab_focus(g_plain);
  } else if (strcmp(line, "focus secret") == 0) {
    gtk_widget_grab_focus(g_secret);
  } else if (strcmp(line, "focus pin") == 0) {
    gtk_widget_grab_focus(g_pin);
  } else if (strcmp(line, "clear") == 0) {
    gtk_entry_set_text(GTK_ENTRY(g_plain), "");
    gtk_entry_set_text(GTK_ENTRY(g_secret), "");
    gtk_entry_set_text(GTK_ENTRY(g_pin), "");
  } else if (strncmp(line, "caret ", 6) == 0) {
    gtk_editable_set_position(GTK_EDITABLE(g_plain), atoi(line + 6));
  } else if (strncmp(line, "text ", 5) == 0) {
    gtk_entry_set_text(GTK_ENTRY(g_plain), line + 5);
    gtk_editable_set_position(GTK_EDITABLE(g_plain), -1);
  } else if (strncmp(line, "point ", 6) == 0) {
    char* path = NULL;
    const long index = strtol(line + 6, &path, 10);
    if (!path || *path != ' ') return;
    ++path;
    const gchar* text = gtk_entry_get_text(GTK_ENTRY(g_plain));
    const glong length = g_utf8_strlen(text, -1);
    if (index < 0 || index > length) return;
    const gint byte = (gint)(g_utf8_offset_to_pointer(text, index) - text);
    PangoRectangle pos;
    pango_layout_index_to_pos(gtk_entry_get_layout(GTK_ENTRY(g_plain)),
                              gtk_entry_text_index_to_layout_index(GTK_ENTRY(g_plain), byte), &pos);
    gint lx = 0, ly = 0, wx = 0, wy = 0, ox = 0, oy = 0;
    gtk_entry_get_layout_offsets(GTK_ENTRY(g_plain), &lx, &ly);
    gtk_widget_translate_coordinates(g_plain, g_window, lx + PANGO_PIXELS(pos.x),
                                     ly + PANGO_PIXELS(pos.y + pos.height / 2), &wx, &wy);
    gdk_window_get_origin(gtk_widget_get_window(g_window), &ox, &oy);
    char out[64];
    snprintf(out, sizeof out, "%d %d\n", ox + wx, oy + wy);
    write_atomically(path, out);
  } else if (strncmp(line, "dump ", 5) == 0) {
    GString* s = g_string_new(NULL);
    g_string_append_printf(s, "plain=%s\nsecret=%s\npin=%s\npreedit=%s\n",
                           gtk_entry_get_text(GTK_ENTRY(g_plain)),
                           gtk_entry_get_text(GTK_ENTRY(g_secret)),
                           gtk_entry_get_text(GTK_ENTRY(g_pin)), g_preedit);
    write_atomically(line + 5, s->str);
    g_string_free(s, TRUE);
  } else if (strncmp(line, "shot ", 5) == 0 || strncmp(line, "screen ", 7) == 0) {
    const int whole = line[1] == 'c';
    GdkWindow* w = whole ? gdk_get_default_root_window() : gtk_widget_get_window(g_window);
    const char* path = line + (whole ? 7 : 5);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w),
                                                   gdk_window_get_height(w));
    if (pixbuf) {
      char tmp[4096];
      snprintf(tmp, sizeof tmp, "%s.tmp", path);
      if (gdk_pixbuf_save(pixbuf, tmp, "png", NULL, NULL)) rename(tmp, path);
      g_object_unref(pixbuf);
    }
  }
}

static gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer data) {
  (void)data;
  if (condition & (G_IO_HUP | G_IO_ERR)) {
    gtk_main_quit();
    return FALSE;
  }
  gchar* line = NULL;
  GIOStatus status = g_io_channel_read_line(channel, &line, NULL, NULL, NULL);
  if (status == G_IO_STATUS_EOF) {
    gtk_main_quit();
    return FALSE;
  }
  if (line) {
    run_command(line);
    g_free(line);
  }
  return TRUE;
}

static gboolean on_mapped(GtkWidget* widget, GdkEvent* event, gpointer data) {
  (void)event;
  (void)data;
  printf("ready %lu\n", (unsigned long)GDK_WINDOW_XID(gtk_widget_get_window(widget)));
  fflush(stdout);
  return FALSE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g_window), "Zavo desktop test");
  gtk_window_set_default_size(GTK_WINDOW(g_window), 420, 150);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  g_plain = gtk_entry_new();
  g_secret = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(g_secret), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(g_secret), GTK_INPUT_PURPOSE_PASSWORD);
  g_pin = gtk_entry_new();
  gtk_entry_set_input_purpose(GTK_ENTRY(g_pin), GTK_INPUT_PURPOSE_PIN);
  g_signal_connect(g_plain, "preedit-changed", G_CALLBACK(on_preedit), NULL);
  g_signal_connect(g_secret, "preedit-changed", G_CALLBACK(on_preedit), NULL);
  g_signal_connect(g_pin, "preedit-changed", G_CALLBACK(on_preedit), NULL);
  gtk_box_pack_start(GTK_BOX(box), g_plain, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), g_secret, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), g_pin, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(g_window), box);
  g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(g_window, "map-event", G_CALLBACK(on_mapped), NULL);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, G_IO_IN | G_IO_HUP | G_IO_ERR, on_stdin, NULL);
  gtk_widget_show_all(g_window);
  gtk_widget_grab_focus(g_plain);
  gtk_main();
  return 0;
}
