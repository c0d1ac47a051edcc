// Painting the widget with cairo and pango: the background, the page of the
// moment, the face, the animated progress bar and the page dots. The whole
// window is drawn on every paint, background first.
#ifdef VELMORA_FLOATWIN_GTK

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstring>
#include <memory>

#include "floatwin/widget.h"

namespace floatwin {

namespace {

using namespace palette;

constexpr const char* kFamilies = "Microsoft YaHei UI, Noto Sans CJK SC, WenQuanYi Micro Hei, sans-serif";

double channel(std::uint32_t rgb, int shift) { return static_cast<double>((rgb >> shift) & 0xff) / 255.0; }

void setColour(cairo_t* cr, std::uint32_t rgb) {
  cairo_set_source_rgb(cr, channel(rgb, 16), channel(rgb, 8), channel(rgb, 0));
}

void fillRect(cairo_t* cr, int x, int y, int w, int h, std::uint32_t rgb) {
  setColour(cr, rgb);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}

struct FontFree {
  void operator()(PangoFontDescription* f) const { pango_font_description_free(f); }
};
using Font = std::unique_ptr<PangoFontDescription, FontFree>;

// A regular face whose em box is px pixels high.
Font mkFont(int px) {
  Font f(pango_font_description_from_string(kFamilies));
  pango_font_description_set_weight(f.get(), PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(f.get(), PANGO_STYLE_NORMAL);
  pango_font_description_set_absolute_size(f.get(), px * PANGO_SCALE);
  return f;
}

// One line in its box: vertically centred, clipped to the box, an ellipsis
// at the end when it is too long, newlines shown rather than followed.
void txt(cairo_t* cr, const Text& t, const PangoFontDescription* font) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  pango_layout_set_width(layout, t.box.w * PANGO_SCALE);
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  pango_layout_set_alignment(layout, t.align == Align::Centre  ? PANGO_ALIGN_CENTER
                                     : t.align == Align::Right ? PANGO_ALIGN_RIGHT
                                                               : PANGO_ALIGN_LEFT);
  pango_layout_set_text(layout, t.text.data(), static_cast<int>(t.text.size()));
  PangoRectangle logical{};
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  cairo_save(cr);
  cairo_rectangle(cr, t.box.x, t.box.y, t.box.w, t.box.h);
  cairo_clip(cr);
  setColour(cr, t.colour);
  cairo_move_to(cr, t.box.x, t.box.y + (t.box.h - logical.height) / 2);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

// The face copied as a block: its colour words go onto the window as they
// are, alpha not blended (a transparent pixel shows black).
void drawFace(cairo_t* cr, int x, int y, const Face& face) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kFaceSide, kFaceSide);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return;
  }
  cairo_surface_flush(s);
  unsigned char* bytes = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  if (!bytes) {
    cairo_surface_destroy(s);
    return;
  }
  for (int row = 0; row < kFaceSide; ++row)
    std::memcpy(bytes + static_cast<size_t>(row) * stride, &face.px[static_cast<size_t>(row) * kFaceSide],
                kFaceSide * sizeof(std::uint32_t));
  cairo_surface_mark_dirty(s);
  cairo_save(cr);
  cairo_set_source_surface(cr, s, x, y);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_rectangle(cr, x, y, kFaceSide, kFaceSide);
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_surface_destroy(s);
}

void addStop(cairo_pattern_t* p, double offset, std::uint32_t rgb) {
  cairo_pattern_add_color_stop_rgb(p, offset, channel(rgb, 16), channel(rgb, 8), channel(rgb, 0));
}

void bar(cairo_t* cr, Box b, int phase, bool active, const fData& d) {
  fillRect(cr, b.x, b.y, b.w, b.h, kTrack);
  if (!active) {
    fillRect(cr, b.x, b.y, b.w, b.h, kIdle);
    return;
  }
  const int f = barFill(d, b.w);
  for (int i = 0; i < 4; ++i) {
    int x0 = b.x + f * i / 4;
    int x1 = b.x + f * (i + 1) / 4;
    if (x1 <= x0) continue;
    cairo_pattern_t* g = cairo_pattern_create_linear(x0, 0, x1, 0);
    addStop(g, 0, kStops[(phase + i) % 5]);
    addStop(g, 1, kStops[(phase + i + 1) % 5]);
    cairo_set_source(cr, g);
    cairo_rectangle(cr, x0, b.y, x1 - x0, b.h);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
  }
}

}  // namespace

void gdiWidget::paint(cairo_t* cr) const { paintView(cr, view()); }

void paintView(cairo_t* cr, const View& v) {
  cairo_save(cr);
  setColour(cr, kBackground);
  cairo_paint(cr);

  Font f9 = mkFont(9), f15 = mkFont(15), f12 = mkFont(12);
  auto font = [&](int px) { return px == 9 ? f9.get() : px == 15 ? f15.get() : f12.get(); };

  if (v.page == 0) {
    if (v.avatar)
      drawFace(cr, 12, 24, *v.avatar);
    else
      fillRect(cr, 12, 24, kFaceSide, kFaceSide, kPlaceholder);
  }
  for (const Text& t : pageTexts(v.data, v.page, v.avatar != nullptr)) txt(cr, t, font(t.px));
  if (v.page == 1) bar(cr, {12, 72, 276, 6}, v.phase, !v.data.downloads.empty(), v.data);
  if (v.page == 2) bar(cr, {12, 72, 276, 6}, v.phase, false, v.data);

  for (int i = 0; i < 3; ++i) fillRect(cr, 262 + 8 * i, 97, 4, 4, i == v.page ? kDotOn : kDotOff);
  cairo_restore(cr);
}

}  // namespace floatwin

#endif  // VELMORA_FLOATWIN_GTK
