// Both XML libraries are installed and link: a broken install shows here first.
#include <gtest/gtest.h>
#include <tinyxml.h>
#include <tinyxml2.h>

// Parses one small in-memory document with each library and reads attributes back, so that
// headers, linking and basic lookup are exercised without a file. The two tests share nothing;
// each asserts that its parse succeeded and that the element it reads from was found.
TEST(XmlLibraries, Tinyxml2ParsesAttributes) {
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse("<Preset pluginId=\"56783031\"><Param id=\"1\" val=\"0.5\"/></Preset>"), tinyxml2::XML_SUCCESS);
    auto* param = doc.FirstChildElement("Preset")->FirstChildElement("Param");
    ASSERT_NE(param, nullptr);
    EXPECT_STREQ(param->Attribute("val"), "0.5");
}

TEST(XmlLibraries, TinyXmlParsesAttributes) {
    TiXmlDocument doc;
    doc.Parse("<Patch><Module Id=\"7\" Type=\"KV Peak\"/></Patch>");
    ASSERT_FALSE(doc.Error());
    TiXmlElement* module = doc.FirstChildElement("Patch")->FirstChildElement("Module");
    ASSERT_NE(module, nullptr);
    int id = 0;
    EXPECT_EQ(module->QueryIntAttribute("Id", &id), TIXML_SUCCESS);
    EXPECT_EQ(id, 7);
    EXPECT_STREQ(module->Attribute("Type"), "KV Peak");
}
