// How an effect holds the editor it is given: who offers it to hosts, who deletes it, and when
// the entry must refuse the effect.
#include "editor/gui.h"
#include "instrument/instrument.h"
#include "tests/fake_host.h"

#include <gtest/gtest.h>

namespace {

// Counts its destructions, so that a leak (0) and a double delete (2) both show.
struct CountingEditor : AEffEditor {
    explicit CountingEditor(int& deletions) : deletions_(deletions) {}
    ~CountingEditor() override { ++deletions_; }
    int& deletions_;
};

TEST(EffectEditor, AnAttachedEditorIsDeletedOnceWhetherOfferedOrNot)
{
    for (bool offered : {true, false}) {
        SCOPED_TRACE(offered);
        EffectFixture fixture;
        int deletions = 0;
        auto* editor = new CountingEditor(deletions);
        fixture.fx().attachEditor(editor, offered);
        EXPECT_EQ(fixture.fx().getEditor(), offered ? editor : nullptr);
        EXPECT_EQ((fixture.fx().getAeffect()->flags & effFlagsHasEditor) != 0, offered);
        EXPECT_TRUE(fixture.fx().constructed());
        fixture.effect.reset();
        EXPECT_EQ(deletions, 1);
    }
}

TEST(EffectEditor, OnlyAMissingEditorMakesTheEffectIncomplete)
{
    EffectFixture plain;
    EXPECT_TRUE(plain.fx().constructed()); // no editor was meant: the renderer's effect
    EXPECT_EQ(plain.fx().getAeffect()->flags & effFlagsHasEditor, 0);
    plain.fx().attachEditor(nullptr, true); // the allocation failed
    EXPECT_FALSE(plain.fx().constructed());
    EXPECT_EQ(plain.fx().getAeffect()->flags & effFlagsHasEditor, 0);
}

// Hosts see an editor exactly where a window system can show it; the effect keeps it either way.
TEST(Instrument, OffersItsEditorWhereItHasAView)
{
    EffectFixture fixture(createInstrument);
    VELNOR& fx = fixture.fx();
    ASSERT_TRUE(fx.constructed());
    GUI& editor = instrumentEditor(fx);
    EXPECT_EQ(editor.plugin, &fx);
    const bool hasView = editor.view() != nullptr; // the plug-in's host tests pin which builds
    EXPECT_EQ(fx.getEditor(), hasView ? &editor : nullptr);
    EXPECT_EQ((fx.getAeffect()->flags & effFlagsHasEditor) != 0, hasView);
}

} // namespace
