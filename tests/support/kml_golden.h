// The feed's worked example as golden bytes: the only square FN42, heard 2
// minutes before the request from Q1AAA and Q2BBB.
#pragma once

namespace kelvora::test {

constexpr char kFn42Placemark[] =
    "<Placemark><name>FN42</name><Style><LineStyle><color>FF00B8E6</color><width>1.5</width></LineStyle>"
    "<PolyStyle><color>6400B8E6</color></PolyStyle></Style><Polygon><tessellate>1</tessellate>"
    "<outerBoundaryIs><LinearRing><coordinates>-72.00000,42.00000,0 -72.00000,43.00000,0 "
    "-70.00000,43.00000,0 -70.00000,42.00000,0 -72.00000,42.00000,0</coordinates></LinearRing>"
    "</outerBoundaryIs></Polygon><description><![CDATA[FN42 (2 min ago)</br> Q1AAA Q2BBB ]]>"
    "</description></Placemark>";
constexpr char kKmlPrefixText[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><kml><Document>";
constexpr char kKmlSuffixText[] = "</Document></kml>";

}  // namespace kelvora::test
