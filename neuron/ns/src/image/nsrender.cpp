#include "neuron/ns/src/image/nsrender.h"

void ns_render_state_init(NsRenderState* state)
{
    // The state holds only plain values, pointers and callbacks: value
    // initialisation zeroes every one of them.
    *state = NsRenderState{};
    state->radius_scale = 1.0f;
}

void ns_render_state_set_default_order(NsRenderState* state)
{
    for (nsint i = 0; i < NS_RENDER_NUM_PASSES; ++i)
        state->pass_order[i] = i;
}

void ns_render_state_set_order(NsRenderState* state, nsint position, nsint pass)
{
    if (position >= 0 && position < NS_RENDER_NUM_PASSES)
        state->pass_order[position] = pass;
}

