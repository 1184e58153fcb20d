/*
 * Drives the recording panel: it builds the child controls in code, registers for the recording
 * messages and turns them into calls on the recorder. Button presses, menu choices and edit box
 * keys arrive through OnMessage, which hands them to the toggle, save, source and format steps.
 * The recorder holds the actual recording state, and Update copies its levels and elapsed time
 * into the children. The hardware mode decides which sources the menu offers, so the menu has to
 * be filled before the checked item can be applied. Save box focus, record button state and
 * recorder state are kept in step by the message handlers.
 */
#include "gui/library/panels/GUIRecordingManager.h"

#include "audio/RecordingManager.h"
#include "audio/SoundDevice.h"
#include "audio/StandalonePlayer.h"
#include "control/ControllerState.h"
#include "core/MessageBus.h"
#include "core/StatusBarManager.h"
#include "deck/DeckManager.h"
#include "gui/deck/GUIDigitDisplays.h"
#include "gui/deck/GUILevelMeter.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIEditBox.h"
#include "gui/toolkit/GUIImage.h"
#include "gui/toolkit/GUIMessageBox.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "gui/toolkit/GUITextButton.h"
#include "gui/toolkit/KeyboardFocusManager.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "library/SavedRecording.h"
#include "library/songs/SongInfo.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

namespace {

// HardwareMode subtracts this from the controller mode, so a mode message of 842 becomes mode 6,
// the one with four channel items.
constexpr int32_t kFirstModeMessage = 836; // the hardware mode is the mode message - 836
// Draw leaves this many pixels unfilled at the left and at the right of the panel.
constexpr int32_t kPanelMargin = 8;
constexpr int32_t kVideoButtonGap = 4;
// A layout with a video panel has this button at the panel's right; the
// built-in one has none, and the panel then keeps its width.
constexpr char16_t kVideoButton[] = u"Video Button";
constexpr char16_t kRecordingNeedsController[] = u"Recording needs a connected controller's sound device";

// The constructor registers and the destructor unregisters from this one list, which keeps the two
// in step. A new case in OnMessage for a message that comes over the bus needs its id here as
// well.
constexpr int32_t kRecordingMessages[] = {kEditBoxReturn,          kEditBoxEscape,         kChangedFocus,
                                          kChangedSongDeck,        kStartedRecording,      kStoppedRecording,
                                          kToggleAudioRecord,      kSaveAudioRecording,    kRecordInputSelectMenuHelper,
                                          kRecordInputSelectMenu,  kRecordBitDepthMenu,    kRecordFormatMenu};

// A child made by code takes its settings the way the layout gives them.
template <class T>
T* Made(T* element, const char16_t* id, std::initializer_list<std::pair<const char16_t*, const char16_t*>> settings)
{
    // An empty settings list is allowed and leaves the count at 0; the element then gets just its
    // id.
    SGUIAttributes attributes;
    for (const auto& [name, value] : settings)
        attributes.Add(name, value);
    element->SetAttributes(attributes.Count(), attributes.Names(), attributes.Values());
    element->SetId(id);
    return element;
}

// A text button in the layout's button colours that sends `event`.
CGUITextButton* TextButton(const char16_t* id, const char16_t* label, int32_t event)
{
    CGUITextButton* button = Made(new CGUITextButton(), id,
                                  {{u"button_text", label},
                                   {u"padding", u"3"},
                                   {u"font", u"font_1_bold"},
                                   {u"text_color_on", u"kRGBButtonTextOn"},
                                   {u"text_color_off", u"kRGBButtonTextOff"},
                                   {u"background_on", u"kRGBButtonBGOn"},
                                   {u"background_off", u"kRGBButtonBGOff"}});
    // The event is the message that a press sends, which is how a press finds its way back into
    // OnMessage.
    button->SetEvent(event);
    return button;
}

// One checked item of the source menu and what it selects.
struct SSourceChoice {
    // The text serves twice: as the menu entry and as the key by which ApplyRecordSource asks
    // whether that entry is checked. Both uses must have the same spelling.
    const char16_t* item;
    // Announced with data 1 when this item is the one applied.
    int32_t message;
    // The number handed to the recorder. It is not the item's position in the menu: "channel 1" is
    // the third item of mode 6 but source 3, where counting from 0 would give 2.
    int32_t source;
};

// The source menu's items of a mode, in menu order, and what each selects
// when checked; empty outside the table. The menu is single-choice, so the
// first checked item is the only one.
std::vector<SSourceChoice> SourceChoices(int32_t mode)
{
    switch (mode) {
    case 2:
        return {{u"mix", kRecordMixSelected, 0}, {u"aux", kRecordAuxSelected, 1}, {u"mic", kRecordMicSelected, 2}};
    case 3:
    case 7:
    case 9:
        return {{u"mix", kRecordMixSelected, 0}, {u"aux", kRecordAuxSelected, 1}};
    case 6:
        return {{u"mix", kRecordMixSelected, 0},         {u"aux", kRecordAuxSelected, 1},
                {u"channel 1", kRecordAux1Selected, 3}, {u"channel 2", kRecordAux2Selected, 4},
                {u"channel 3", kRecordAux3Selected, 5}, {u"channel 4", kRecordAux4Selected, 6}};
    // Here "mix" stands for source 1, while in the other modes of the table it is source 0. Code
    // that needs the source must therefore look it up by mode and not by the item's text alone.
    case 8:
        return {{u"mix", kRecordMixSelected, 1}};
    default:
        return {};
    }
}

// Table modes are those with at least one source item, so a mode added to SourceChoices counts
// here without a further change.
bool IsTableMode(int32_t mode) { return !SourceChoices(mode).empty(); }

// A peak magnitude as the meters read a block's peak hold (dB).
float PeakDecibels(float peak)
{
    // The negated comparison catches zero, negative values and NaN, for which the logarithm gives
    // no usable level. They all read as the same floor the meters start with.
    if (!(peak > 0.0f))
        return -2.0f * CGUILevelMeter::kScaleDb;
    // Full scale, 1.0, gives 0 dB; a peak of 0.5 gives about -6 dB and 0.1 gives -20 dB.
    return 20.0f * std::log10(peak);
}

} // namespace

CGUIRecordingManager::CGUIRecordingManager()
{
    SetId(u"Recording Manager");
    SetGaps(6, 0);
    SetVAlign(kAlignCenter);

    m_sourceImage = Made(new CGUIImage(), u"Record Source Menu Image", {});
    m_sourceBox = Made(new CGUIMessageBox(), u"Audio Record Source",
                       {{u"padding", u"4"},
                        {u"background", u"999999"},
                        {u"border_color", u"999999"},
                        {u"message_color", u"000000"},
                        {u"min_width", u"60"},
                        {u"min_height", u"20"}});
    // The box and the menu send different messages: the choice of a source is applied on the
    // menu's message, while the box's one goes on to the container's handler.
    m_sourceBox->SetEvent(kRecordInputSelectMenuHelper);
    m_sourceMenu = Made(new CGUIPopupMenu(), u"Record Input Select Menu",
                        {{u"min_width", u"24"}, {u"min_height", u"20"}});
    m_sourceMenu->SetEvent(kRecordInputSelectMenu);
    // ApplyRecordSource takes the first checked item as the choice, which is right only while a
    // single item can be checked.
    m_sourceMenu->SetOneOnly(true);
    m_time = Made(new CGUIDisplayTime(u"DigitsSml.png"), u"Mic Display Time",
                  {{u"min_width", u"72"}, {u"min_height", u"12"}});
    m_saveButton = TextButton(u"Audio Save Button", u"SAVE", kSaveAudioRecording);
    m_saveBox = Made(new CGUIEditBox(), u"Mic Save Box",
                     {{u"min_width", u"230"},
                      {u"min_height", u"20"},
                      {u"text_width", u"226"},
                      {u"text_height", u"16"},
                      {u"text_offset_h", u"2"},
                      {u"text_offset_v", u"2"},
                      {u"max_length", u"200"},
                      {u"cursor_color", u"FFFFFF"}});
    m_saveBox->SetColors(0x000000, 0x000000, 0x999999, 0x999999, 0x999999, 0x666666);
    m_saveBox->SetSaveOnExit(false);
    // These characters are not allowed in Windows file names, and the text of this box becomes the
    // name of the saved recording.
    m_saveBox->SetInvalidCharacters(u"\\/:*?\"<>|");
    m_recordButton = TextButton(u"Audio Record Button", u"REC", kToggleAudioRecord);
    const std::initializer_list<std::pair<const char16_t*, const char16_t*>> meter = {
        {u"draw_bars", u"true"}, {u"stereo", u"true"}, {u"horizontal", u"true"}, {u"background", u"999999"},
        {u"min_width", u"120"}};
    m_meterA = Made(new CGUILevelMeter(), u"Recording Meter A", meter);
    m_meterB = Made(new CGUILevelMeter(), u"Recording Meter B", meter);
    for (CGUILevelMeter* each : {m_meterA, m_meterB}) {
        // Both channels start at the floor that PeakDecibels gives for silence, so a meter shown
        // before the first reading is empty.
        each->ShowOwnerLevels(-2.0f * CGUILevelMeter::kScaleDb, -2.0f * CGUILevelMeter::kScaleDb);
        // The meters stay hidden until a deck message makes DeckSongChanged show one.
        each->SetVisible(false);
    }
    for (CGUIElement* child : std::initializer_list<CGUIElement*>{m_sourceImage, m_sourceBox, m_sourceMenu, m_time,
                                                                  m_saveButton, m_saveBox, m_recordButton, m_meterA,
                                                                  m_meterB})
        AddChild(child);
    // The full width is remembered because FitBesideVideoButton narrows the box and later needs
    // the size to return to. If the rectangle has no width at this point, the element's own width
    // is used.
    m_saveBoxFullWidth = m_saveBox->GetRect().right - m_saveBox->GetRect().left;
    if (m_saveBoxFullWidth <= 0)
        m_saveBoxFullWidth = m_saveBox->GetWidth();
    if (gKeyboardFocusManager) {
        // The flag records that the box was really added, so the destructor removes it only in
        // that case. The focus manager may be absent at either moment.
        gKeyboardFocusManager->AddElement(m_saveBox, false);
        m_focusItemAdded = true;
    }
    // Registered after the children are made, since handlers such as the one for kStartedRecording
    // use the record button without a null check.
    for (int32_t id : kRecordingMessages)
        RegisterMessageReceiver(id, this);
    SetContinuousTask(true);
    Start();
}

CGUIRecordingManager::~CGUIRecordingManager()
{
    // The task is stopped before anything else is taken down. The qualified call names the base
    // version directly and does not go through virtual dispatch.
    if (IsActive())
        CTask::Stop();
    for (int32_t id : kRecordingMessages)
        UnregisterMessageReceiver(id, this);
    // The focus manager was given a pointer to the save box, which must be withdrawn before the
    // container deletes the box.
    if (m_focusItemAdded && gKeyboardFocusManager)
        gKeyboardFocusManager->RemoveKeyboardFocusElement(m_saveBox);
    // The children go with the container.
}

std::vector<CGUIElement*> CGUIRecordingManager::GetNamedParts()
{
    return {this,       m_sourceImage, m_sourceBox,    m_sourceMenu, m_time,
            m_saveButton, m_saveBox,   m_recordButton, m_meterA,     m_meterB};
}

int32_t CGUIRecordingManager::HardwareMode() { return GetControllerMode() - kFirstModeMessage; }

std::vector<std::u16string> CGUIRecordingManager::RecordSourceItems(int32_t hardwareMode)
{
    std::vector<std::u16string> items;
    for (const SSourceChoice& choice : SourceChoices(hardwareMode))
        items.push_back(choice.item);
    return items;
}

// Rebuilds the source menu for the current hardware mode and then applies the result. Without a
// controller the old items stay, but the message is still sent.
void CGUIRecordingManager::FillRecordSourceMenu()
{
    if (m_sourceMenu && HasApplicationController()) {
        m_sourceMenu->RemoveAllItems();
        m_sourceMenu->SetOneOnly(true);
        // Just the first item is added as checked, so a refill resets the choice to "mix", the
        // first entry in each mode of the table.
        bool first = true;
        for (const std::u16string& item : RecordSourceItems(HardwareMode())) {
            m_sourceMenu->AddItem(item, first);
            first = false;
        }
    }
    // This must follow the filling: the panel is itself registered for this message, and its
    // handler, ApplyRecordSource, reads the check marks just set.
    SendInternalMessage(kRecordInputSelectMenu, nullptr, this);
}

// In the modes of the table the source box reads "mix" and the first
// checked item (in the table's order) is announced and recorded; mode 6
// records the mix when nothing is checked, mode 8 always records source 1
// (its only item is "mix"). Other modes only mark the panel dirty.
void CGUIRecordingManager::ApplyRecordSource()
{
    if (!HasApplicationController() || !m_sourceMenu || !m_sourceBox || !m_recorder)
        return;
    const int32_t mode = HardwareMode();
    const std::vector<SSourceChoice> choices = SourceChoices(mode);
    if (!choices.empty()) {
        m_sourceBox->SetText(u"mix");
        // In mode 6 with "channel 2" checked, the search stops at the fourth entry:
        // kRecordAux2Selected is announced and the recorder gets source 4.
        const auto checked = std::find_if(choices.begin(), choices.end(),
                                          [&](const SSourceChoice& choice) { return m_sourceMenu->IsItemChecked(choice.item); });
        if (checked != choices.end()) {
            SendInternalMessage(checked->message, MessageData(1), this);
            m_recorder->SetRecordSource(m_bitDepth, checked->source);
        } else if (mode == 6) {
            // The two fallbacks set the source without announcing it. In the remaining table modes
            // an unchecked menu leaves the recorder's source as it is.
            m_recorder->SetRecordSource(m_bitDepth, 0);
        } else if (mode == 8) {
            m_recorder->SetRecordSource(m_bitDepth, 1);
        }
    }
    SetDirty(true);
}

void CGUIRecordingManager::FitBesideVideoButton()
{
    // The button is looked up on each call, so a layout without it, or one that changes, needs no
    // special handling here.
    CGUIElement* video = FindLayoutElement(kVideoButton);
    if (!video || !m_saveBox)
        return;
    const CBigRect panel = GetRect();
    const CBigRect box = m_saveBox->GetRect();
    const int32_t boxWidth = box.right - box.left;
    const int32_t boxHeight = box.bottom - box.top;
    // The right edge the panel would have with the box at its full width. With the panel ending at
    // 476 and a box of 206 whose full width is 230, this is 500.
    const int32_t fullRight = panel.right + m_saveBoxFullWidth - boxWidth;
    const int32_t buttonLeft = video->GetRect().left;
    // With a full right edge of 500 and a gap of 4, a button starting at 504 or further right
    // leaves room, and a narrowed box gets its full width back. The layout is redone only if the
    // width really changes.
    if (fullRight + kVideoButtonGap <= buttonLeft) {
        if (boxWidth != m_saveBoxFullWidth) {
            m_saveBox->SetSize(m_saveBoxFullWidth, boxHeight);
            Relayout();
        }
        return;
    }
    const int32_t over = fullRight + kVideoButtonGap - buttonLeft;
    // An overlap as wide as the box itself cannot be solved by narrowing it, so the panel is left
    // alone.
    if (over >= boxWidth)
        return;
    const int32_t panelWidth = panel.right - panel.left - over;
    if (panelWidth <= 0)
        return;
    m_saveBox->SetSize(m_saveBoxFullWidth - over, boxHeight);
    SetSize(panelWidth, panel.bottom - panel.top);
    Relayout();
}

void CGUIRecordingManager::Draw()
{
    const CBigRect rect = GetRect();
    // The constructor takes top, bottom, left, right. A panel from 100 to 700 is filled from 108
    // to 692; one too narrow for both margins is not filled.
    const CBigRect inner(rect.top, rect.bottom, rect.left + kPanelMargin, rect.right - kPanelMargin);
    if (!inner.IsEmpty()) {
        SetDrawColor(ToRGB(kPanelColor));
        FillRectCurrentColor(inner);
    }
    // The container draws after the fill, because the fill would otherwise cover the children.
    CGUIHorizontalFlowContainer::Draw();
    SetDirty(false);
}

// Needs a recorder: there is no null check here, and Update calls it only after making one.
void CGUIRecordingManager::ShowLevels()
{
    float left = 0.0f, right = 0.0f;
    bool clipped = false;
    // When there is no reading to take, the meters keep the levels they last had.
    if (!m_recorder->ReadLevelMeters(left, right, clipped))
        return;
    for (CGUILevelMeter* meter : {m_meterA, m_meterB})
        if (meter->ShowOwnerLevels(PeakDecibels(left), PeakDecibels(right)) && meter->IsVisible() && meter->IsShown())
            meter->Draw();
}

void CGUIRecordingManager::Update()
{
    if (m_recorder) {
        ShowLevels();
        const auto elapsed = static_cast<float>(m_recorder->GetRecordingMilliseconds());
        // The time is passed on only when it differs from the displayed value, so an unchanged
        // time does not touch the display.
        if (elapsed != m_time->GetTime())
            m_time->SetTime(elapsed);
        FitBesideVideoButton();
    }
    CGUIHorizontalFlowContainer::Update();
}

void CGUIRecordingManager::SetFocused(bool focused) { m_focused = focused; }

// A dirty child makes the whole panel dirty. Draw clears just the panel's own flag directly, so a
// child that stays dirty keeps this true.
bool CGUIRecordingManager::IsDirty() const
{
    if (CGUIElement::IsDirty())
        return true;
    for (CGUIElement* child : GetChildren())
        if (child->IsDirty())
            return true;
    return false;
}

bool CGUIRecordingManager::OnMessage(int32_t id, void* data, void* sender)
{
    switch (id) {
    case kEditBoxReturn:
        // The edit box messages carry the box they concern. Those of other edit boxes are refused,
        // so that Return in another field does not save a recording.
        if (data != m_saveBox)
            return false;
        // Return takes the same way as the save button: the message comes back to this panel,
        // which is registered for it, and ends in SaveRecording.
        SendInternalMessage(kSaveAudioRecording, nullptr, this);
        return true;
    case kEditBoxEscape:
        if (data != m_saveBox)
            return false;
        if (gKeyboardFocusManager)
            gKeyboardFocusManager->MoveFocus(true);
        return true;
    case kChangedFocus:
        if (data != m_saveBox)
            break;
        SaveBoxFocusChanged();
        return true;
    case kChangedSongDeck:
        // The data pointer is no address here but carries the deck number itself.
        DeckSongChanged(static_cast<int32_t>(reinterpret_cast<intptr_t>(data)));
        return false;
    case kStartedRecording:
        // Moving the focus to the save box lets the user type a name while the recording runs.
        if (gKeyboardFocusManager && m_saveBox)
            gKeyboardFocusManager->SetFocusTo(m_saveBox);
        m_recordButton->SetBlinking(true);
        return false;
    case kStoppedRecording:
        // Stopping also clears the on state, so the button is right even when the stop did not
        // come from a press on it.
        m_recordButton->SetBlinking(false);
        m_recordButton->SetOn(false);
        return false;
    case kToggleAudioRecord:
        ToggleRecording(sender);
        break;
    case kSaveAudioRecording:
        SaveRecording();
        break;
    case kRecordInputSelectMenu:
        ApplyRecordSource();
        break;
    case kRecordBitDepthMenu:
    case kRecordFormatMenu:
        ChooseBitDepthOrFormat(id);
        break;
    default:
        break;
    }
    return CGUIHorizontalFlowContainer::OnMessage(id, data, sender);
}

// The record button's press toggles when its state and the recorder's
// differ. Anything else that sends the message (the keyboard shortcut, a
// load of the recording onto a deck) presses the button: it starts a
// recording, or stops one and saves it as the save button would.
void CGUIRecordingManager::ToggleRecording(void* sender)
{
    if (!m_recorder)
        return;
    // The sender is an untyped address, so the button is converted to its CGUIElement base before
    // comparing; the test relies on senders being passed as that base.
    const bool pressedElsewhere = sender != static_cast<CGUIElement*>(m_recordButton);
    const bool wasRecording = m_recorder->IsRecording();
    // A foreign sender has not changed the button, so it is set here to the state wanted next: on
    // to start, off to stop.
    if (pressedElsewhere)
        m_recordButton->SetOn(!wasRecording);
    // Button and recorder already agree, for instance on while recording. Going on would start or
    // stop a second time.
    if (m_recordButton->IsOn() == wasRecording)
        return;
    if (!wasRecording && g_standalonePlayer && g_standalonePlayer->IsRunning()) {
        // Only the preview player plays: there is no mix to record.
        m_recordButton->SetOn(false);
        m_recordButton->SetDirty(true);
        ShowStatusBarMessage(kRecordingNeedsController);
        return;
    }
    // The state read at the top is used, not a fresh query, so the whole method acts on one
    // decision.
    if (wasRecording) {
        m_recorder->StopRecording();
    } else if (!m_recorder->StartRecording(static_cast<uint32_t>(SoundDevice().SampleRate()))) {
        // A failed start puts the button back, which keeps it equal to the recorder's state for
        // the next press.
        m_recordButton->SetOn(false);
        ShowStatusBarMessage(u"The recording could not start: no folder for it");
    }
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->SetFocusTo(m_saveBox);
    SetDirty(true);
    // A stop by the button itself leaves the recording unsaved, with the focus in the box for a
    // name; a stop from elsewhere saves at once.
    if (pressedElsewhere && wasRecording)
        SaveRecording();
}

void CGUIRecordingManager::SaveRecording()
{
    if (!m_saveBox || !m_recorder)
        return;
    std::u16string name = m_saveBox->Text();
    // An empty box asks the recorder for a name. If it has none to give, the name stays empty,
    // which is why the bad name case below has its own text for an empty name.
    if (name.empty())
        name = m_recorder->MakeRecordingFileName().value_or(std::u16string());
    // A running recording is ended first, so that what gets saved is complete.
    if (m_recorder->IsRecording())
        m_recorder->StopRecording();
    // The name has to be read before saving: afterwards the same call supplies the final name, and
    // the library needs both.
    const std::u16string temporary = m_recorder->GetRecordingName();
    switch (m_recorder->SaveRecording(name)) {
    case CRecordingManager::ESaveResult::kSaved: {
        CSongInfo* song = nullptr;
        AddSavedRecordingToLibrary(temporary, m_recorder->GetRecordingName(),
                                   m_recorder->GetFileFormat() == CRecordingManager::kWaveFormat, &song);
        // The typed text is cleared only when the library gave back a song. After any other result
        // it stays in the box, so the user can change it and try again.
        if (song) {
            m_saveBox->SetText(u"");
            m_saveBox->SetDirty(true);
            SendInternalMessage(kLocateTrackInRecordings, song, this);
            // The reference obtained from the library is given up only after the message, whose
            // receivers still use the song.
            song->Release();
        }
        break;
    }
    case CRecordingManager::ESaveResult::kNameTaken:
        ShowStatusBarMessage(u"A recording named \"" + name + u"\" exists already: choose another name");
        break;
    case CRecordingManager::ESaveResult::kBadName:
        ShowStatusBarMessage(name.empty() ? std::u16string(u"No free name is left for the recording")
                                          : u"A recording cannot be named \"" + name + u"\"");
        break;
    case CRecordingManager::ESaveResult::kNothingToSave:
        break;
    case CRecordingManager::ESaveResult::kFailed:
        ShowStatusBarMessage(u"The recording could not be saved as \"" + name + u"\"");
        break;
    }
    // Reached after each result, failures included, so the save button does not stay lit.
    if (m_saveButton)
        m_saveButton->SetOn(false);
}

// "Record Bit Depth" item 1 is 24-bit (code 2), any other 16-bit (1);
// "Record Format" item 0 is AIFF (1), item 1 WAV (2). The recorder takes
// them with the source again, which ends a recording in progress. In modes
// without source items the recorder still takes the depth (with the
// source it has), so that the choice is never lost and a recording never
// changes depth or format half-way.
void CGUIRecordingManager::ChooseBitDepthOrFormat(int32_t id)
{
    const bool depth = id == kRecordBitDepthMenu;
    auto* menu = dynamic_cast<CGUIPopupMenu*>(FindLayoutElement(depth ? u"Record Bit Depth" : u"Record Format"));
    if (!menu)
        return;
    // A menu without a selection may report a negative index; it then counts as item 0, giving
    // 16-bit or AIFF.
    const int32_t index = std::max(0, menu->GetSelectedIndex());
    if (depth) {
        m_bitDepth = index == 1 ? 2 : 1;
    } else {
        m_format = index + 1;
        // The format is set before the source is applied again below, so that the recorder already
        // has it when it takes the source.
        if (m_recorder)
            m_recorder->SetFileFormat(m_format);
    }
    // ApplyRecordSource passes the depth on only in table modes. For the others it is handed over
    // here, together with the source the recorder already has.
    if (m_recorder && !IsTableMode(HardwareMode()))
        m_recorder->SetRecordSource(m_bitDepth, m_recorder->GetRecordSource());
    ApplyRecordSource();
}

// Deck 0 has "Recording Meter A", the others "Recording Meter B": an empty
// deck (while the preview player is off) shows its meter, a loaded one
// hides it, each change announced with 912 or 913.
void CGUIRecordingManager::DeckSongChanged(int32_t deck)
{
    CGUILevelMeter* meter = deck == 0 ? m_meterA : m_meterB;
    // A negative deck number must be turned away here, since the choice above would treat it as
    // one of the decks of meter B.
    if (!gDeckManager || !meter || deck < 0)
        return;
    const int32_t message = deck == 0 ? kDisplayRecordingMeterA : kDisplayRecordingMeterB;
    const bool previewRunning = g_standalonePlayer && g_standalonePlayer->IsRunning();
    if (!gDeckManager->GetSong(deck) && !meter->IsVisible() && !previewRunning) {
        SendInternalMessage(message, MessageData(1), this);
        meter->Show();
    } else if (meter->IsVisible()) {
        SendInternalMessage(message, MessageData(0), this);
        meter->Hide();
    }
}

// The record and save buttons follow the save box's focus, so the three look like one focused
// group. The panel is redrawn at once, but only while it is displayed; otherwise just the flags
// change.
void CGUIRecordingManager::SaveBoxFocusChanged()
{
    m_focused = m_saveBox->HasInputFocus();
    m_recordButton->SetFocused(m_focused);
    m_saveButton->SetFocused(m_focused);
    if (IsDisplayed()) {
        Draw();
        Invalidate();
    }
}
