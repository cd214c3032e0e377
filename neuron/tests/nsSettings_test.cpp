// The tracing library's settings: defaults, reading and writing the settings
// group of a configuration file, and the name tables.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "neuron/ns/src/model/nssettings.h"
#include "nsTestSupport.h"
#include "platform/testing/kdtest.h"

namespace {

using nstest::readText;
using nstest::writeText;


const char* const kFull = "[settings]\nnar=1.300000\nnml=3.000000\nnvrs=1.000000\nnrs=true\nnrj=true\nnsx=70000\n"
                          "nsy=-1\nnsz=0\nsmvd=3.000000\nsmls=3.000000\nseh=0.200000\nsmav=-3\nsmdv=5\nszsd=1.000000\n"
                          "szsa=true\nvsx=0.200000\nvsy=0.100000\nvsz=0.500000\ntuf=false\ntfv=128.000000\n"
                          "cnr=1.100000\nctr=2.500000\ncms=0.350000\nvlt=1\nvrst=2\n";

// Field by field (the records' padding is not copied).
bool same(const NsSettings& a, const NsSettings& b)
{
    return a.neurite.attachment_ratio == b.neurite.attachment_ratio && a.neurite.min_length == b.neurite.min_length &&
           a.neurite.vertex_radius_scalar == b.neurite.vertex_radius_scalar &&
           a.neurite.use_random_sampling == b.neurite.use_random_sampling &&
           a.neurite.realign_junctions == b.neurite.realign_junctions && a.neurite.seed.x == b.neurite.seed.x &&
           a.neurite.seed.y == b.neurite.seed.y && a.neurite.seed.z == b.neurite.seed.z &&
           a.spine.max_voxel_distance == b.spine.max_voxel_distance && a.spine.elim_height == b.spine.elim_height &&
           a.spines.min_attached_voxels == b.spines.min_attached_voxels &&
           a.spines.z_spread_divisor == b.spines.z_spread_divisor && a.threshold.use_fixed == b.threshold.use_fixed &&
           a.threshold.fixed_value == b.threshold.fixed_value && a.threshold.multiplier == b.threshold.multiplier &&
           a.classify.thin_ratio == b.classify.thin_ratio && a.volume.labeling_type == b.volume.labeling_type &&
           a.volume.residual_smear_type == b.volume.residual_smear_type &&
           a.voxel_info.size.x == b.voxel_info.size.x && a.voxel_info.size.z == b.voxel_info.size.z;
}

} // namespace

TEST(NsSettings, BuiltInDefaultsAndNames)
{
    NsSettings s;
    ns_settings_init(&s);
    EXPECT_FLOAT_EQ(s.neurite.attachment_ratio, 1.3f);
    EXPECT_FLOAT_EQ(s.neurite.min_length, 3.0f);
    EXPECT_EQ(s.neurite.use_random_sampling, 1);
    EXPECT_EQ(s.neurite.realign_junctions, 1);
    EXPECT_EQ(s.spines.min_attached_voxels, 10u);
    EXPECT_EQ(s.spines.min_detached_voxels, 5u);
    EXPECT_FLOAT_EQ(s.threshold.fixed_value, 128.0f);
    EXPECT_DOUBLE_EQ(s.classify.mushroom_size, 0.35);
    EXPECT_FLOAT_EQ(s.voxel_info.size.x, 0.1f);
    EXPECT_FLOAT_EQ(s.voxel_info.one_over_size.z, 10.0f);
    EXPECT_STREQ(ns_settings_volume_labeling_type_to_string(1), "Membrane");
    EXPECT_STREQ(ns_settings_residual_smear_type_to_string(3), "High");
    EXPECT_FLOAT_EQ(ns_settings_residual_smear_value(2), 1.5f);

    NsConfigDb db;
    ns_config_db_construct(&db);
    ASSERT_EQ(ns_settings_load_default(&db, "settings"), 0u);
    ns_config_db_destruct(&db);
    NsSettings d;
    ns_settings_get_default(&d);
    EXPECT_TRUE(same(d, s));
}

TEST(NsSettings, ReadTakesMissingKeysFromTheDefaultAndKeepsTheFile)
{
    NsSettings def;
    ns_settings_init(&def);
    def.threshold.multiplier = 2.5f;
    ns_settings_set_default(&def);

    const std::string path = kdtest::testPath("s.cfg");
    writeText(path, kFull);
    NsSettings s;
    ns_settings_init(&s);
    nsboolean did = NS_FALSE;
    ASSERT_EQ(ns_settings_read(path.c_str(), "settings", &s, &did), 0u);
    EXPECT_TRUE(did);
    EXPECT_FLOAT_EQ(s.threshold.multiplier, 2.5f);  // "tm" is missing
    EXPECT_EQ(s.neurite.seed.x, 4464);
    EXPECT_EQ(s.neurite.seed.y, -1);
    EXPECT_EQ(s.spines.min_attached_voxels, ~nsuint64(0) - 2);
    EXPECT_FLOAT_EQ(s.voxel_info.size.z, 0.5f);
    EXPECT_FLOAT_EQ(s.voxel_info.one_over_size.x, 5.0f);
    EXPECT_EQ(s.volume.residual_smear_type, 2);
    EXPECT_EQ(readText(path), kFull);

    writeText(path, "[other]\na=1\n");
    NsSettings untouched = s;
    ASSERT_EQ(ns_settings_read(path.c_str(), "settings", &s, &did), 0u);
    EXPECT_FALSE(did);
    EXPECT_TRUE(same(s, untouched));

    // A number written without a decimal point reads as that number.
    writeText(path, "[settings]\nnar=2\n");
    ASSERT_EQ(ns_settings_read(path.c_str(), "settings", &s, &did), 0u);
    EXPECT_FLOAT_EQ(s.neurite.attachment_ratio, 2.0f);
}

TEST(NsSettings, WritingKeepsOtherGroupsAndDropsForeignKeys)
{
    NsSettings def;
    ns_settings_init(&def);
    ns_settings_set_default(&def);
    const std::string missing = kdtest::testPath("none.cfg");
    NsSettings s;
    ns_settings_init(&s);
    EXPECT_NE(ns_error_code(ns_settings_write(missing.c_str(), "settings", &s)), 0);
    EXPECT_TRUE(readText(missing).empty());

    const std::string path = kdtest::testPath("w.cfg");
    writeText(path, std::string("[other]\nkeep=7\n") + kFull + "extra=1\n");
    s.neurite.min_length = 9;
    ASSERT_EQ(ns_settings_write(path.c_str(), "settings", &s), 0u);
    const std::string text = readText(path);
    EXPECT_NE(text.find("[other]\nkeep=7\n"), std::string::npos);
    EXPECT_EQ(text.find("extra"), std::string::npos);
    EXPECT_NE(text.find("nml=9.000000\n"), std::string::npos);
    EXPECT_NE(text.find("tm=1.000000\n"), std::string::npos);

    // Only the four neurite keys change.
    NsSettings n = s;
    n.neurite.attachment_ratio = 4;
    n.threshold.fixed_value = 7;
    ASSERT_EQ(ns_settings_write_neurite(path.c_str(), "settings", &n), 0u);
    const std::string after = readText(path);
    EXPECT_NE(after.find("nar=4.000000\n"), std::string::npos);
    EXPECT_NE(after.find("tfv=128.000000\n"), std::string::npos);

    // A group it creates holds the defaults for the other keys.
    writeText(path, "[other]\nkeep=7\n");
    ASSERT_EQ(ns_settings_write_neurite(path.c_str(), "tracing", &n), 0u);
    const std::string created = readText(path);
    EXPECT_NE(created.find("[tracing]"), std::string::npos);
    EXPECT_NE(created.find("tfv=128.000000\n"), std::string::npos);
    EXPECT_NE(created.find("smav=10\n"), std::string::npos);
    EXPECT_NE(created.find("nar=4.000000\n"), std::string::npos);
}
