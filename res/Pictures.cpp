/*
 * Renders small RGBA pictures by painting simple shapes in order, each over the ones before. A
 * shape method hands Fill a point test; Fill counts how many of a pixel's samples pass it, and
 * Blend mixes the colour into a buffer of doubles by that share. Take turns the buffer into bytes
 * once the shapes are in. Every picture starts on a fresh, transparent Canvas, so the drawing
 * functions share nothing but constants.
 */
#include "res/Pictures.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>

namespace res
{
namespace
{
struct Colour
{
    // Colour channels run from 0 to 255, as Blend divides them by 255, but a runs from 0 to 1.
    double r, g, b, a = 1.0;
};

struct Point
{
    double x, y;
};

// A tiny anti-aliased painter: every shape is a test "is this point inside",
// sampled 4 x 4 times per pixel, composited over what is there. Coordinates
// are in a design grid of `unit` units across, scaled to the picture's size.
class Canvas
{
public:
    // The scale is pixels per grid unit: 16 pixels on a 32-unit grid give 0.5. Zeroed pixels are
    // fully transparent.
    Canvas(int size, double unit) : m_size(size), m_scale(size / unit), m_pixels(size * size * 4, 0.0) {}

    void Fill(const std::function<bool(double, double)>& inside, Colour colour)
    {
        constexpr int kSamples = 4;
        for (int py = 0; py < m_size; ++py)
        {
            for (int px = 0; px < m_size; ++px)
            {
                int hits = 0;
                for (int sy = 0; sy < kSamples; ++sy)
                {
                    for (int sx = 0; sx < kSamples; ++sx)
                    {
                        // Samples sit at the centres of a 4 x 4 subdivision, at 0.125, 0.375,
                        // 0.625 and 0.875 of the pixel. Dividing by the scale takes them to grid
                        // units, so the tests never see pixels.
                        const double x = (px + (sx + 0.5) / kSamples) / m_scale;
                        const double y = (py + (sy + 0.5) / kSamples) / m_scale;
                        hits += inside(x, y) ? 1 : 0;
                    }
                }
                // The share of samples hit scales the opacity: 8 of 16 with an opaque colour give
                // alpha 0.5. Untouched pixels are skipped.
                if (hits > 0)
                    Blend(px, py, colour, colour.a * hits / (kSamples * kSamples));
            }
        }
    }

    void Rect(double x0, double y0, double x1, double y1, Colour colour)
    {
        // The far edges are excluded, so two rectangles that share an edge never both claim a
        // sample on it.
        Fill([=](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; }, colour);
    }

    // A rectangle with a darker border of the given width.
    void FramedRect(double x0, double y0, double x1, double y1, double border, Colour fill, Colour edge)
    {
        Rect(x0, y0, x1, y1, edge);
        Rect(x0 + border, y0 + border, x1 - border, y1 - border, fill);
    }

    void RoundRect(double x0, double y0, double x1, double y1, double r, Colour colour)
    {
        // A point is inside when it lies within r of the rectangle shrunk by r on each side.
        // Clamping finds the nearest point of that inner rectangle, so only the corners become
        // round. r may be at most half of either side, since std::clamp needs its lower bound not
        // above the upper.
        Fill(
            [=](double x, double y) {
                if (x < x0 || x >= x1 || y < y0 || y >= y1)
                    return false;
                const double cx = std::clamp(x, x0 + r, x1 - r);
                const double cy = std::clamp(y, y0 + r, y1 - r);
                return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
            },
            colour);
    }

    void Ellipse(double cx, double cy, double rx, double ry, Colour colour)
    {
        // Scaling each axis by its radius reduces the test to a unit circle; both radii must be
        // nonzero.
        Fill(
            [=](double x, double y) {
                const double dx = (x - cx) / rx, dy = (y - cy) / ry;
                return dx * dx + dy * dy <= 1.0;
            },
            colour);
    }

    void Polygon(std::vector<Point> points, Colour colour)
    {
        Fill([points = std::move(points)](double x, double y) { return Inside(points, x, y); }, colour);
    }

    // A straight stroke of the given width with round ends.
    void Line(Point a, Point b, double width, Colour colour)
    {
        Fill([=](double x, double y) { return DistanceToSegment(a, b, x, y) <= width / 2; }, colour);
    }

    // The polygon's outline, drawn over its edges.
    void Outline(std::vector<Point> points, double width, Colour colour)
    {
        Fill(
            [points = std::move(points), width](double x, double y) {
                for (std::size_t i = 0; i < points.size(); ++i)
                {
                    // The modulo joins the last point to the first, so callers don't repeat the
                    // starting point.
                    if (DistanceToSegment(points[i], points[(i + 1) % points.size()], x, y) <= width / 2)
                        return true;
                }
                return false;
            },
            colour);
    }

    // Divides the premultiplied colour by its alpha, because Picture holds straight colour. The
    // canvas itself is left as it is.
    Picture Take() const
    {
        Picture picture;
        picture.width = picture.height = m_size;
        picture.rgba.resize(m_pixels.size());
        for (std::size_t i = 0; i < m_pixels.size(); i += 4)
        {
            const double a = m_pixels[i + 3];
            for (int c = 0; c < 3; ++c)
            {
                // A pixel with no coverage has no colour to recover; it becomes all zeros instead
                // of dividing by zero.
                const double straight = a > 0 ? m_pixels[i + c] / a : 0.0;
                picture.rgba[i + c] = static_cast<std::uint8_t>(std::lround(std::clamp(straight, 0.0, 1.0) * 255));
            }
            picture.rgba[i + 3] = static_cast<std::uint8_t>(std::lround(std::clamp(a, 0.0, 1.0) * 255));
        }
        return picture;
    }

private:
    // Even-odd rule: each edge crossed by a ray from the point towards larger x flips the answer.
    // j trails i by one, starting at the last point, which closes the polygon.
    static bool Inside(const std::vector<Point>& p, double x, double y)
    {
        bool inside = false;
        for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++)
        {
            // Comparing both ends with the same strict test counts a shared vertex once and skips
            // horizontal edges, so the division never has a zero divisor.
            if ((p[i].y > y) != (p[j].y > y) && x < (p[j].x - p[i].x) * (y - p[i].y) / (p[j].y - p[i].y) + p[i].x)
                inside = !inside;
        }
        return inside;
    }

    static double DistanceToSegment(Point a, Point b, double x, double y)
    {
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double length2 = dx * dx + dy * dy;
        // t is the position along the segment of the point's projection, 0 at a and 1 at b.
        // Clamping it gives strokes their round ends; a segment of no length counts as the point
        // a.
        double t = length2 > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / length2 : 0.0;
        t = std::clamp(t, 0.0, 1.0);
        const double ex = a.x + t * dx - x, ey = a.y + t * dy - y;
        return std::sqrt(ex * ex + ey * ey);
    }

    // Premultiplied "over".
    void Blend(int px, int py, Colour colour, double alpha)
    {
        double* p = &m_pixels[(py * m_size + px) * 4];
        // The buffer keeps colour already multiplied by alpha. White at half coverage on an empty
        // pixel stores 0.5 in all four channels, which Take turns into 255, 255, 255 with alpha
        // 128.
        p[0] = colour.r / 255 * alpha + p[0] * (1 - alpha);
        p[1] = colour.g / 255 * alpha + p[1] * (1 - alpha);
        p[2] = colour.b / 255 * alpha + p[2] * (1 - alpha);
        p[3] = alpha + p[3] * (1 - alpha);
    }

    int m_size;
    double m_scale;
    // Four doubles per pixel, row by row from the top, in the range 0 to 1; rounding waits until
    // Take, so overlapping shapes don't add up rounding errors.
    std::vector<double> m_pixels;
};

const Colour kOutline{60, 60, 60};
const Colour kWhite{255, 255, 255};
const Colour kFolderYellow{250, 205, 70};
const Colour kFolderDark{205, 150, 30};
}

Picture DrawAppIcon(int size)
{
    // Designed on a 32-unit grid; small sizes get a bolder outline so the
    // drive still reads at 16 pixels.
    Canvas c(size, 32);
    // The width is in grid units, not pixels: 2.0 is one pixel at size 16, 1.5 is one and a half
    // at 32, and 1.0 is four at 128.
    const double line = size <= 16 ? 2.0 : size <= 32 ? 1.5 : 1.0;
    const Colour driveEdge{40, 90, 150};
    const Colour driveBody{150, 205, 245};
    const Colour driveTop{200, 230, 252};
    const Colour arrowEdge{20, 100, 30};
    const Colour arrowBody{60, 185, 75};

    // The drive: a rounded box with a lighter top face, a slot and a lamp.
    c.RoundRect(2, 15, 30, 30, 3, driveEdge);
    c.RoundRect(2 + line, 15 + line, 30 - line, 30 - line, 3 - line / 2, driveBody);
    c.Rect(2 + line, 15 + line, 30 - line, 19, driveTop);
    c.Rect(6, 24, 20, 24 + std::max(line, 1.0), driveEdge);
    c.Ellipse(25, 24.5, 1.8, 1.8, Colour{40, 200, 60});

    // The green arrow, pointing down into the drive.
    const std::vector<Point> arrow{{12.5, 1}, {19.5, 1}, {19.5, 10}, {25, 10}, {16, 20}, {7, 10}, {12.5, 10}};
    // The fill comes first, because the outline is centred on the edges and covers half its width
    // of the body.
    c.Polygon(arrow, arrowBody);
    c.Outline(arrow, line, arrowEdge);
    return c.Take();
}

std::vector<Picture> DrawToolbarPictures()
{
    std::vector<Picture> pictures;
    // With as many units as pixels, whole-number coordinates fall on pixel borders and give sharp
    // edges; fractions give blended ones.
    const double s = kToolbarPictureSize;

    { // Add media files: a folder with a sheet of paper.
        Canvas c(kToolbarPictureSize, s);
        c.FramedRect(1, 3, 7, 6, 1, kFolderDark, kOutline);
        c.FramedRect(1, 5, 12, 15, 1, kFolderYellow, kOutline);
        c.FramedRect(7, 1, 15, 12, 1, kWhite, kOutline);
        c.Rect(9, 4, 13, 5, Colour{70, 110, 200});
        c.Rect(9, 6, 13, 7, Colour{70, 110, 200});
        c.Rect(9, 8, 12, 9, Colour{70, 110, 200});
        pictures.push_back(c.Take());
    }
    { // Remove selected: a red cross.
        Canvas c(kToolbarPictureSize, s);
        const Colour red{215, 30, 30};
        c.Line({3.5, 3.5}, {12.5, 12.5}, 3.2, red);
        c.Line({12.5, 3.5}, {3.5, 12.5}, 3.2, red);
        pictures.push_back(c.Take());
    }
    { // Convert all: a window over an hourglass.
        Canvas c(kToolbarPictureSize, s);
        c.FramedRect(0, 1, 13, 12, 1, kWhite, kOutline);
        c.Rect(1, 2, 12, 4, Colour{40, 80, 190});
        const Colour sand{235, 190, 90};
        // The waist point appears twice, so one closed path outlines both triangles of the glass.
        const std::vector<Point> glass{{8, 7}, {15, 7}, {11.5, 11}, {15, 15}, {8, 15}, {11.5, 11}};
        c.Polygon({{8, 7}, {15, 7}, {11.5, 11}}, sand);
        c.Polygon({{8, 15}, {15, 15}, {11.5, 11}}, sand);
        c.Outline(glass, 1, kOutline);
        pictures.push_back(c.Take());
    }
    { // Open output folder: an open yellow folder.
        Canvas c(kToolbarPictureSize, s);
        c.FramedRect(1, 2, 7, 5, 1, kFolderDark, kOutline);
        c.FramedRect(1, 4, 13, 14, 1, kFolderDark, kOutline);
        // The right corner stops at 15.5 so that the outline's half unit ends exactly at the
        // picture's edge, 16.
        const std::vector<Point> front{{4, 7}, {15.5, 7}, {13, 14}, {1, 14}};
        c.Polygon(front, kFolderYellow);
        c.Outline(front, 1, kOutline);
        pictures.push_back(c.Take());
    }
    { // Settings: a computer with a spark.
        Canvas c(kToolbarPictureSize, s);
        c.FramedRect(0, 4, 12, 12, 1, Colour{190, 190, 190}, kOutline);
        c.Rect(2, 6, 10, 10, Colour{50, 110, 200});
        c.Rect(5, 12, 7, 14, kOutline);
        c.FramedRect(2, 14, 10, 16, 1, Colour{190, 190, 190}, kOutline);
        const std::vector<Point> spark{{12.5, 0}, {13.5, 3}, {16, 4}, {13.5, 5},
                                       {12.5, 8}, {11.5, 5}, {9, 4},  {11.5, 3}};
        c.Polygon(spark, Colour{255, 200, 0});
        c.Outline(spark, 0.7, Colour{200, 110, 0});
        pictures.push_back(c.Take());
    }
    { // Help: a grey tray holding a purple-and-yellow package.
        Canvas c(kToolbarPictureSize, s);
        c.FramedRect(4, 2, 12, 11, 1, Colour{140, 60, 170}, kOutline);
        c.Rect(7, 3, 9, 10, Colour{250, 215, 50});
        c.Rect(5, 5, 11, 7, Colour{250, 215, 50});
        const std::vector<Point> tray{{0.5, 9}, {15.5, 9}, {14, 15}, {2, 15}};
        // Painted after the package, the tray hides its part below y = 9, which makes the package
        // appear to stand inside.
        c.Polygon(tray, Colour{170, 170, 170});
        c.Outline(tray, 1, kOutline);
        pictures.push_back(c.Take());
    }
    return pictures;
}
}
